/*
 * Runs patch mode from end to end and compares console output, archive and log with results the
 * tests work out themselves. A test builds DRMs, packs them into an archive, writes the inputs
 * through a GameFolder and patches. Expected gathers the console text, log records and 32-bit
 * writes a scan should yield, and expect_patch() lays those writes over the old archive with the
 * block appended. Calls on Expected must follow the order of the scan, since text and records are
 * compared in sequence. Where a patch must be refused, the message and the untouched files are
 * checked instead.
 */
#include "fixture/game.h"
#include "fixture/message_table.h"
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <functional>

namespace cdrm::test {
namespace {

// Written into a locator when the archive is the update2 one; the other three accepted names get
// other_value. ArchiveValueFollowsTheArchiveName checks all four.
constexpr std::uint32_t update2_value = 0x140000;
constexpr std::uint32_t other_value = 0x1e0000;

// A section that is not the replaced one.
Section other_section(std::uint32_t seed) {
    // The seed keeps the sections of a DRM distinct. Seed 1 gives hash 0x777001 and block offset
    // 0x10800, well away from the replaced section's 0x123456 and 0x800, so neither the scan nor
    // the additional-asset pass takes one for the target unless a test changes it.
    Section s;
    s.tag = 9;
    s.asset_hash = 0x777000 + seed;
    s.body_size = 0x500 + seed;
    s.cdrm_offset = 0x10000 + seed * 0x800;
    s.cdrm_size = 0x100 + seed;
    return s;
}

// Three sections; the replaced one (tag 5, hash 0x123456, old block 0x800) is section 2.
Drm three_sections(Section target = {}) {
    Drm drm;
    // Two unequal gaps move the tables by different amounts, so positions worked out without the
    // gaps, or with the two swapped, can come out wrong and be noticed.
    drm.gap_size_1 = 12;
    drm.gap_size_2 = 4;
    drm.sections = {other_section(1), target, other_section(2)};
    return drm;
}

std::string num(std::int64_t value) {
    return std::to_string(value);
}

// Where the fields of section `index` of `drm`, placed at `at`, lie in the archive.
struct Fields {
    std::size_t body;    // 1st table record = asset_body_size
    std::size_t locator; // 2nd table record
    // Three 32-bit words follow one another from here: the archive value, the block's offset at +
    // 4 and its size at + 8.
    std::size_t archive() const { return locator + 8; }
};
Fields fields_of(const Drm& drm, std::uint32_t at, std::size_t index) {
    // The index counts from 0 while section numbers in arguments and messages count from 1:
    // section 2 has index 1.
    return {at + first_table_record(index), at + second_table_record(drm, index)};
}

// The scan's output and rewrites for a section whose fields lie at `f`.
struct Expected {
    // Console text of the scan alone; expect_patch() adds the append lines before it and the
    // closing lines after it.
    std::string output;
    // Log lines after the log's first line, without line ends.
    std::vector<std::string> records;
    // Archive position and the new 32-bit value for it.
    std::vector<std::pair<std::size_t, std::uint32_t>> writes;

    void body(const Fields& f, std::uint32_t drm_offset, std::uint32_t asset_size,
              std::uint32_t old_body) {
        // The subtraction is unsigned, so asset_size must not be below drm_offset. An asset of
        // 0x2000 bytes with a drm_offset of 0x40 gives 0x1FC0, or 8128.
        const std::uint32_t new_body = asset_size - drm_offset;
        output += " Asset found in first section table: drm_offset " + num(drm_offset) +
                  ", new_asset_file_size " + num(asset_size) + ", asset_body_size " +
                  num(new_body) + "\n";
        output += " File offset: " + num(f.body) + ", Changing asset body size from " +
                  num(old_body) + " --> " + num(new_body) + "\n";
        records.push_back(size_line(static_cast<std::uint32_t>(f.body), old_body, new_body));
        writes.push_back({f.body, new_body});
    }
    void locator(const Fields& f, std::size_t drm_index, int section, const Section& old,
                 std::uint32_t value, std::uint32_t offset, std::uint32_t size) {
        // drm_index counts from 0 over the archive's resources, while section counts from 1. Both
        // are printed as given, so the caller must keep the two ways of counting apart.
        output += "Asset hash found in 2nd section table at DRM " + num(drm_index) + ", Section " +
                  num(section) + ", Entry offset " + num(f.locator) + "!\n";
        output += "--Writing " + num(value) + " at offset " + num(f.archive()) + "\n";
        output += "--Writing " + num(offset) + " at offset " + num(f.archive() + 4) + "\n";
        output += "--Writing " + num(size) + " at offset " + num(f.archive() + 8) + "\n";
        retarget(f, old, value, offset, size);
    }
    void retarget(const Fields& f, const Section& old, std::uint32_t value, std::uint32_t offset,
                  std::uint32_t size) {
        // The record keeps the old archive value, offset and size, followed by the new offset and
        // size. The new archive value goes into the archive but is no part of the record.
        records.push_back(locator_line(static_cast<std::uint32_t>(f.archive()), old.archive,
                                       old.cdrm_offset, old.cdrm_size, offset, size));
        writes.push_back({f.archive(), value});
        writes.push_back({f.archive() + 4, offset});
        writes.push_back({f.archive() + 8, size});
    }
    void additional(const Fields& f, std::size_t drm_index, std::size_t file_count, int section,
                    const Section& old, std::uint32_t value, std::uint32_t offset,
                    std::uint32_t size, std::uint32_t new_body) {
        // This pass has its own wording and order: the locator comes first and the body size after
        // it, the reverse of the scan. The order of the log records follows suit. The position
        // printed is that of the offset word, 4 bytes after the archive value.
        output += "Same asset (offset " + num(old.cdrm_offset) + ") found at " +
                  num(f.archive() + 4) + ", DRM " + num(drm_index) + " / " + num(file_count) +
                  ", Section " + num(section) + " !\n";
        output += "--Writing Archive " + num(value) + " at offset " + num(f.archive()) + "\n";
        output +=
            "--Writing CDRM Offset " + num(offset) + " at offset " + num(f.archive() + 4) + "\n";
        output += "--Writing CDRM Size " + num(size) + " at offset " + num(f.archive() + 8) + "\n";
        retarget(f, old, value, offset, size);
        // A retargeted section now unpacks to the new asset, so its body size is set to that of
        // the replaced section, whatever its own was before.
        output += "--Changing filesize from " + num(old.body_size) + " to " + num(new_body) +
                  " at Offset " + num(f.body) + "\n";
        records.push_back(size_line(static_cast<std::uint32_t>(f.body), old.body_size, new_body));
        writes.push_back({f.body, new_body});
    }
};

// Runs a patch and checks console output, every archive byte and the log.
void expect_patch(const GameFolder& game, const ToolRun& run, const Bytes& original,
                  const Bytes& block, const std::string& section, const Expected& expected,
                  int log_index = 0) {
    // The patch has already run when this is called. `original` must be the archive's bytes from
    // before that run, as offset, sizes and contents are all worked out from it.
    const std::uint32_t offset = append_offset(original.size());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, native_lines(append_output(game.block, game.log_path(log_index), offset,
                                                     block.size(), game.archive_path(), section) +
                                       expected.output + game.patch_done(section, log_index)));
    // Starting from a full copy means every byte not listed in expected.writes must be the old
    // one, or what the append rule puts there.
    Bytes archive = appended(original, block);
    for (const auto& [position, value] : expected.writes) {
        put_u32(archive, position, value);
    }
    EXPECT_EQ(game.archive(), archive);
    // The first line holds the old size, the new size and the archive's name. Records are joined
    // by a line end in front of each, so the log has none after its last line.
    std::string log = hex8(static_cast<std::uint32_t>(original.size())) + " " +
                      hex8(static_cast<std::uint32_t>(archive.size())) + " " + game.archive_name;
    for (const std::string& record : expected.records) {
        log += "\n" + record;
    }
    EXPECT_EQ(game.log(log_index), native_lines(log));
}

// An archive of `size` bytes whose one DRM holds the replaced section as
// section 1, and what a patch with an asset of `asset_size` bytes does to it.
struct MatchingArchive {
    MatchingArchive(std::size_t size, std::uint32_t asset_size, std::uint32_t block_size) {
        archive = build_archive({build_drm(drm)});
        // The archive gets exactly this size, whatever build_archive() returned: bytes of 0x5C
        // fill it up, or the end is cut off. `size` must leave both records of section 1 in the
        // file, as the expected writes go there.
        archive.bytes.resize(size, 0x5C);
        const Fields f = fields_of(drm, archive.offsets[0], 0);
        expected.body(f, 0x40, asset_size, drm.sections[0].body_size);
        expected.locator(f, 0, 1, drm.sections[0], update2_value, append_offset(size), block_size);
    }
    Drm drm = [] {
        Drm d = three_sections();
        // three_sections() already has a default Section as section 2, so sections 1 and 2 are now
        // twins with the same hash and block. Only section 1 is expected to change, so a patch
        // that goes by the hash alone and also rewrites section 2 fails.
        d.sections[0] = Section{};
        return d;
    }();
    Archive archive;
    Expected expected;
};

TEST(PatchMode, RewritesTheFirstMatchingDrmAndLogsFirst) {
    GameFolder game;
    const Drm drm = three_sections();
    // The opaque resource takes index 0, so the first DRM that matches is at index 1. The second
    // DRM is the same and must stay as it was, which the comparison of the whole archive shows.
    const Archive archive =
        build_archive({opaque_resource(100, 1), build_drm(drm), build_drm(drm)}, 7);
    const Bytes block = pattern(700, 2);
    game.write(archive.bytes, build_drm(drm), pattern(0x2000, 3), block);

    const ToolRun run = game.patch("2");

    const std::uint32_t offset = append_offset(archive.bytes.size());
    const Fields f = fields_of(drm, archive.offsets[1], 1);
    Expected expected;
    // The new body size is 0x2000 - 0x40 = 0x1FC0.
    expected.body(f, 0x40, 0x2000, 0x1000);
    // The message names DRM 1, since the opaque resource is counted too.
    expected.locator(f, 1, 2, drm.sections[1], update2_value, offset, 700);
    expect_patch(game, run, archive.bytes, block, "2", expected);
    EXPECT_TRUE(path_exists(game.block)) << "the user's block file stays";
}

TEST(PatchMode, ArchiveValueFollowsTheArchiveName) {
    const std::pair<const char*, std::uint32_t> names[] = {
        {"bigfile.000.tiger", other_value},
        {"bigfile.update1.000.000.tiger", other_value},
        {"BIGFILE.UPDATE2.000.000.TIGER", update2_value},
        {"bigfile.update3.000.000.tiger", other_value},
    };
    for (const auto& [name, value] : names) {
        GameFolder game(name);
        Section target;
        // This old value equals neither of the two new ones, so the word must change under each
        // name, and the log record must show the value found in the archive.
        target.archive = 0xABCDEF;
        const Drm drm = three_sections(target);
        const Archive archive = build_archive({build_drm(drm)});
        const Bytes block = pattern(5000, 4);
        game.write(archive.bytes, build_drm(drm), pattern(0x100, 5), block);

        const ToolRun run = game.patch("2");

        // The reversal opens the archive by its name in small letters, which on a
        // file system that tells case apart is another file: such a patch could
        // not be undone, so it is refused.
        if (!windows_build() && std::string(name) != platform::ascii_lowered(name)) {
            EXPECT_EQ(run.output,
                      native_lines(" Using section number: 2\nCannot patch " + game.archive_path() +
                                   ": its reversal would restore " +
                                   joined_path(game.game(), platform::ascii_lowered(name)) +
                                   ", the game folder's archive of that name, and that is "
                                   "missing. Give an archive that lies in the game folder " +
                                   game.game() +
                                   ", or as the first argument the game folder that holds it; "
                                   "nothing was changed\n"));
            EXPECT_EQ(game.archive(), archive.bytes);
            continue;
        }
        const Fields f = fields_of(drm, archive.offsets[0], 1);
        Expected expected;
        expected.body(f, 0x40, 0x100, 0x1000);
        // The old section is passed as `target` so that the record carries 0xABCDEF, while the
        // value written comes from the table of names.
        expected.locator(f, 0, 2, target, value, append_offset(archive.bytes.size()), 5000);
        expect_patch(game, run, archive.bytes, block, "2", expected);
    }
}

TEST(PatchMode, BlockAlignmentAndFills) {
    struct Case {
        std::size_t archive_size;
        std::size_t block_size;
    };
    // An archive of 4096 bytes is already aligned, so its block starts at 4096; one of 2049 bytes
    // is just past a boundary and is filled up to 4096 as well. With 100 bytes of block that makes
    // 4196, filled to 6144, and the fixed tail of 133120 brings the file to 139264. An empty block
    // and one of a single byte show the step at the second filling: 6144 stays, 6145 becomes 8192.
    const Case cases[] = {{4096, 10}, {2049, 100}, {5000, 0}, {5000, 1}, {5000, 1000}};
    for (const Case& c : cases) {
        GameFolder game;
        const MatchingArchive matching(c.archive_size, 0x80,
                                       static_cast<std::uint32_t>(c.block_size));
        const Bytes& original = matching.archive.bytes;
        const Bytes block = pattern(c.block_size, 6);
        game.write(original, build_drm(matching.drm), pattern(0x80, 7), block);

        const ToolRun run = game.patch("1");

        expect_patch(game, run, original, block, "1", matching.expected);
        const Bytes archive = game.archive();
        // The tail of 133120 bytes is 65 times 2048, so it keeps the alignment that the filling
        // after the block has made.
        EXPECT_EQ(archive.size() % 2048, 0u);
        EXPECT_EQ(archive.size(),
                  append_offset(append_offset(c.archive_size) + c.block_size) + 133120);
    }
    // The worked example: 5,000 bytes and a block of 1,000 give offset 6,144 and 141,312 bytes.
    EXPECT_EQ(appended(Bytes(5000), Bytes(1000)).size(), 141312u);
    EXPECT_EQ(append_offset(5000), 6144u);
}

// A new log goes above every log there, never into a gap: the reversal undoes
// the logs from the highest index down, in the order the patches were made.
TEST(PatchMode, TakesTheIndexAboveTheHighestLog) {
    GameFolder game;
    // Index 2 is left free on purpose. The next log must be 4, and the existing logs, whose text
    // is no patch record, must neither stop the patch nor be changed.
    for (const int index : {0, 1, 3}) {
        write_text(game.log_path(index), "keep me");
    }
    const MatchingArchive matching(300, 0x80, 30);
    const Bytes& original = matching.archive.bytes;
    const Bytes block = pattern(30, 1);
    game.write(original, build_drm(matching.drm), pattern(0x80, 2), block);

    const ToolRun run = game.patch("1");

    expect_patch(game, run, original, block, "1", matching.expected, 4);
    for (const int index : {0, 1, 3}) {
        EXPECT_EQ(game.log(index), "keep me");
    }
    EXPECT_FALSE(path_exists(game.log_path(2)));
}

TEST(PatchMode, ShowsTheNameStoredInATr2pcdAsset) {
    Bytes named = pattern(300, 1);
    const std::string hero = "HeroMesh";
    // The stored name starts at byte 28 and ends at a zero byte: eight letters fill bytes 28 to
    // 35, and byte 36 ends them. Without that zero the bytes of the pattern would follow in the
    // output.
    std::copy(hero.begin(), hero.end(), named.begin() + 28);
    named[28 + hero.size()] = 0;
    // There are 372 bytes from position 28 on and no zero among them, so the output must stop at
    // its limit of 256 letters.
    Bytes unterminated(400, 'q');
    const struct Case {
        const char* file_name;
        Bytes asset;
        // The extension is compared with its case, so TR2PCD prints no line. A name of no letters
        // still prints one. The last asset has 0x40 bytes, just the drm_offset, so its new body
        // size is 0, which the patch accepts.
        std::string shown; // empty: no name line
    } cases[] = {
        {"body.tr2pcd", named, "Name from file: HeroMesh\n"},
        {"body.TR2PCD", named, ""},
        {"long.tr2pcd", unterminated, "Name from file: " + std::string(256, 'q') + "\n"},
        {"tiny.tr2pcd", Bytes(0x40, 0), "Name from file: \n"},
    };
    for (const Case& c : cases) {
        GameFolder game;
        game.asset = game.mods(c.file_name);
        const std::uint32_t asset_size = static_cast<std::uint32_t>(c.asset.size());
        const MatchingArchive matching(400, asset_size, 50);
        const Bytes& original = matching.archive.bytes;
        const Bytes block = pattern(50, 2);
        game.write(original, build_drm(matching.drm), c.asset, block);

        const ToolRun run = game.patch("1");

        std::string expected =
            append_output(game.block, game.log_path(), append_offset(original.size()), block.size(),
                          game.archive_path(), "1") +
            matching.expected.output + game.patch_done("1");
        // The name line comes just before the append. If "-Append" were absent from the expected
        // text, insert() would throw and not put the line in a wrong place.
        const std::size_t at = expected.find("-Append");
        expected.insert(at, c.shown);
        EXPECT_EQ(run.output, native_lines(expected)) << c.file_name;
    }
}

TEST(PatchMode, ScanPassesOverDrmsThatDoNotHoldTheSection) {
    // Each DRM here misses one condition; the last one matches.
    Drm four = three_sections();
    // One section more than the source has, so the section counts differ although section 2 itself
    // would fit.
    four.sections.push_back(other_section(3));
    Section wide_tag;
    // 261 has 5 as its low byte, so a comparison of tags by one byte would match here by mistake.
    wide_tag.tag = 5 + 256;
    Section high_hash;
    // The low 24 bits are the wanted 0x123456. In the first table the hash must be compared in
    // full, unlike in the locators.
    high_hash.asset_hash = 0x01123456;
    Drm moved; // the section sits at another index
    // The section sits at index 0, while the patch asks for section 2 and so must look at index 1
    // only.
    moved.sections = {Section{}, other_section(1), other_section(2)};
    Drm not_a_drm = three_sections();
    // Everything but the version would match, so the version alone must rule this resource out.
    not_a_drm.version = 21;
    Section other_tag_bits;
    other_tag_bits.locator_word = 0xEE123456; // locators compare only the hash
    const Drm match = three_sections(other_tag_bits);
    // The order matters: the scan ends at the first match, so the five misses must come before it.
    // The match is at index 5, which the expected message names.
    const std::vector<Drm> drms = {
        four, three_sections(wide_tag), three_sections(high_hash), moved, not_a_drm, match};
    std::vector<Bytes> resources;
    for (const Drm& drm : drms) {
        resources.push_back(build_drm(drm));
    }
    GameFolder game;
    const Archive archive = build_archive(resources);
    const Bytes block = pattern(3000, 9);
    game.write(archive.bytes, build_drm(three_sections()), pattern(0x900, 1), block);

    const ToolRun run = game.patch("2");

    const Fields f = fields_of(match, archive.offsets[5], 1);
    Expected expected;
    expected.body(f, 0x40, 0x900, 0x1000);
    expected.locator(f, 5, 2, other_tag_bits, update2_value, append_offset(archive.bytes.size()),
                     3000);
    expect_patch(game, run, archive.bytes, block, "2", expected);
}

TEST(PatchMode, MatchingHeaderWithoutMatchingLocatorEndsTheScan) {
    Section header_only;
    // The low 24 bits are 0x654321 and not 0x123456, so the locator fails to match although the
    // section's entry in the first table does.
    header_only.locator_word = 0x05654321;
    const Drm first = three_sections(header_only);
    const Drm second = three_sections();
    GameFolder game;
    const Archive archive = build_archive({build_drm(first), build_drm(second)});
    const Bytes block = pattern(10, 1);
    game.write(archive.bytes, build_drm(second), pattern(0x80, 1), block);

    const ToolRun run = game.patch("2", "1");

    Expected expected;
    // The second DRM matches in full but is not reached: the entry in the first DRM has ended the
    // scan. The new body size there is 0x80 - 0x40 = 0x40.
    expected.body(fields_of(first, archive.offsets[0], 1), 0x40, 0x80, 0x1000);
    // No locator was rewritten, so the additional-asset pass has nothing to look for.
    expected.output += " Looking for additional assets...\n";
    expect_patch(game, run, archive.bytes, block, "2", expected);
}

TEST(PatchMode, AdditionalAssetPassRetargetsTheFirstOldLocatorOfEachDrm) {
    // DRM 0: the scanned one, whose section 3 also still uses the old block.
    Drm scanned = three_sections();
    // Its hash stays 0x777002 and its block size 0x102. The pass finds it by the old block's
    // offset and not by the asset's hash.
    scanned.sections[2].cdrm_offset = 0x800;
    // DRM 1: two other sections on the old block; only the first is retargeted.
    Drm shared;
    shared.gap_size_2 = 8;
    shared.sections = {other_section(4), other_section(5), other_section(6), other_section(7)};
    // Sections 2 and 4 both use the old block. The expectations below cover section 2 alone, so
    // the bytes of section 4 must stay the same.
    shared.sections[1].cdrm_offset = 0x800;
    shared.sections[3].cdrm_offset = 0x800;
    // DRM 2: nothing on the old block. DRM 3: no sections.
    Drm unrelated;
    unrelated.sections = {other_section(8)};
    GameFolder game;
    // The tail keeps the new block's offset away from the old one.
    const Archive archive = build_archive(
        {build_drm(scanned), build_drm(shared), build_drm(unrelated), build_drm(Drm{})}, 3000);
    const Bytes block = pattern(2222, 3);
    game.write(archive.bytes, build_drm(three_sections()), pattern(0x3000, 4), block);

    const ToolRun run = game.patch("2", "7");

    // An archive of 1 to 2048 bytes would put the new block at 2048, which is 0x800, the old
    // block's own offset. The 3000 bytes at the end bring the new offset to 4096 or more, so old
    // and new locators can be told apart.
    const std::uint32_t offset = append_offset(archive.bytes.size());
    const std::uint32_t new_body = 0x3000 - 0x40;
    Expected expected;
    const Fields target = fields_of(scanned, archive.offsets[0], 1);
    expected.body(target, 0x40, 0x3000, 0x1000);
    expected.locator(target, 0, 2, scanned.sections[1], update2_value, offset, 2222);
    expected.output += " Looking for additional assets...\n";
    // The scan has already retargeted section 2 of this DRM, so the first locator still at the old
    // offset is that of section 3. The 4 is the number of resources in the archive, the one
    // without sections included.
    expected.additional(fields_of(scanned, archive.offsets[0], 2), 0, 4, 3, scanned.sections[2],
                        update2_value, offset, 2222, new_body);
    expected.additional(fields_of(shared, archive.offsets[1], 1), 1, 4, 2, shared.sections[1],
                        update2_value, offset, 2222, new_body);
    expect_patch(game, run, archive.bytes, block, "2", expected);
}

TEST(PatchMode, LastSectionIsAcceptedAndTablesPastTheEndAreNotRead) {
    // Section 3 of 3; a second DRM whose gaps put its 2nd section table beyond the file.
    Section last;
    last.tag = 7;
    last.asset_hash = 0xABCDEF;
    Drm source = three_sections();
    source.sections[2] = last;
    Drm far = source;
    // The two gaps add up to 0x17FFFFFEF, which does not fit in 32 bits. A sum kept in 32 bits
    // would wrap and could point back into the file.
    far.gap_size_1 = 0xFFFFFFF0;
    far.gap_size_2 = 0x7FFFFFFF;
    // The DRM is built without gaps and the two header words are set afterwards. Building it with
    // the real values would ask for gigabytes of filling.
    Bytes far_bytes = build_drm(Drm{far.version, 0, 0, far.sections, far.section_count, 0});
    put_u32(far_bytes, 4, far.gap_size_1);
    put_u32(far_bytes, 8, far.gap_size_2);
    GameFolder game;
    const Archive archive = build_archive({far_bytes, build_drm(source)});
    const Bytes block = pattern(100, 3);
    game.write(archive.bytes, build_drm(source), pattern(0x50, 4), block);

    const ToolRun run = game.patch("3", "1");

    // The first DRM's header matches, its locator cannot be read: only its body size changes.
    Expected expected;
    // The locator is given as 0 because body() does not use it. The second DRM would match in full
    // but stays untouched, since the scan ends at the first. The new body size is 0x50 - 0x40 =
    // 0x10.
    expected.body({archive.offsets[0] + first_table_record(2), 0}, 0x40, 0x50, 0x1000);
    expected.output += " Looking for additional assets...\n";
    expect_patch(game, run, archive.bytes, block, "3", expected);
}

// With nothing to rewrite, nothing would point at the block: such a patch is
// refused before anything is written, so it leaves no log and no grown archive.
TEST(PatchMode, PatchThatWouldRewriteNothingIsRefused) {
    Section target;
    // An asset must reach this offset of 512 bytes. The usual 0x300 bytes do, leaving a body of
    // 0x100, so the cases that use them fail for want of a matching entry and not over the size.
    target.drm_offset = 0x200;
    const Drm drm = three_sections(target);
    Drm two = drm;
    // Two sections are left, section 2 among them, so only the count differs from the source's.
    two.sections.pop_back();
    Drm other = drm;
    // Section 3 keeps tag 9, but its hash is 0x777007 where the source has 0x777002.
    other.sections[2] = other_section(7);
    struct Case {
        const char* name;
        Archive archive;
        Bytes asset;
        std::string section = "2";
        // The message is worked out when the case runs, because it holds paths of a GameFolder
        // that is made anew for each run.
        std::function<std::string(const GameFolder&, const Archive&)> message;
    };
    const auto no_entry = [](const std::string& section) {
        // The section is captured by value: the returned function is called long after the
        // parameter, a reference, has gone.
        return [section](const GameFolder& game, const Archive&) {
            return message_text(
                "patch.nothing_to_rewrite",
                {{"archive", game.archive_path()}, {"section", section}, {"drm", game.source}});
        };
    };
    const Case cases[] = {
        {"no DRMs at all", build_archive({opaque_resource(80, 1)}), pattern(0x300, 1), "2",
         no_entry("2")},
        {"an empty file table", build_archive({}), pattern(0x300, 1), "2", no_entry("2")},
        {"only another section count", build_archive({build_drm(two)}), pattern(0x300, 1), "2",
         no_entry("2")},
        {"another section", build_archive({build_drm(other)}), pattern(0x300, 1), "3",
         no_entry("3")},
        {"an empty asset",
         build_archive({build_drm(drm)}),
         {},
         "2",
         [](const GameFolder& game, const Archive&) {
             return message_text("patch.asset_empty",
                                 {{"archive", game.archive_path()}, {"asset", game.asset}});
         }},
        {"an asset shorter than the section's drm_offset", build_archive({build_drm(drm)}),
         pattern(0x1FF, 1), "2",
         [](const GameFolder& game, const Archive& archive) {
             return message_text("patch.asset_too_small",
                                 {{"archive", game.archive_path()},
                                  {"asset", game.asset},
                                  {"size", "511"},
                                  {"offset", "512"},
                                  {"position", num(archive.offsets[0] + first_table_record(1))}});
         }},
    };
    for (const Case& c : cases) {
        // Both runs must give the same refusal: asking for the additional-asset pass does not turn
        // a patch without a match into a valid one.
        for (const std::string additional : {"", "1"}) {
            GameFolder game;
            game.write(c.archive.bytes, build_drm(drm), c.asset, pattern(10, 1));
            const Snapshot before = snapshot(game.temp.path());

            const ToolRun run = game.patch(c.section, additional);

            EXPECT_EQ(run.output, native_lines(" Using section number: " + c.section + "\n" +
                                               game.block + "\n" + c.message(game, c.archive)))
                << c.name;
            EXPECT_EQ(run.exit_status, 1) << c.name;
            EXPECT_EQ(snapshot(game.temp.path()), before) << c.name;
        }
    }
}

// The same patch made again finds the section pointing at its very block: it
// would change nothing but the archive's size, so it is refused, naming the log
// that made it. Another block over it, and the first block once more over
// that one, are patches like any other.
TEST(PatchMode, TheSamePatchAgainIsRefusedWhileAnotherBlockIsPatched) {
    const Drm drm = three_sections();
    const Bytes original = build_archive({build_drm(drm)}).bytes;
    // Both blocks have 700 bytes, so the size cannot tell them apart; a patch with the second goes
    // ahead only if their contents are compared.
    const Bytes first = pattern(700, 3);
    const Bytes second = pattern(700, 4);
    for (const std::string additional : {"", "1"}) {
        GameFolder game;
        game.write(original, build_drm(drm), pattern(0x1000, 1), first);
        // `size_before` is the archive's size ahead of the patch that log `index` records. Rounded
        // up, it gives the place of that patch's block, which the message shows.
        const auto refusal = [&](int index, std::size_t size_before) {
            const std::string log = game.log_path(index);
            return native_lines(
                " Using section number: 2\n" + game.block + "\nCannot patch " +
                game.archive_path() + ": " + log + " made this same patch, and section 2 of " +
                game.source + " points at that very block (at " + hex8(append_offset(size_before)) +
                "), so the patch would change nothing but the archive's size; nothing was "
                "changed\nThe patch is in place: there is nothing to do. To take it out, type in "
                "this folder: " +
                change_to(game.game()) + console_quoted(native_separators(tool_path())) + " . " +
                log.substr(log.find_last_of("\\/") + 1) + "\n");
        };
        ASSERT_EQ(game.patch("2", additional).exit_status, 0);
        // This is the size the second patch starts from. It is a multiple of 2048 already, so the
        // second block goes exactly here.
        const std::size_t once = game.archive().size();
        Snapshot before = snapshot(game.temp.path());

        ToolRun run = game.patch("2", additional);

        EXPECT_EQ(run.output, refusal(0, original.size())) << additional;
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(snapshot(game.temp.path()), before);

        write_file(game.block, second);
        EXPECT_EQ(game.patch("2", additional).exit_status, 0);
        before = snapshot(game.temp.path());
        run = game.patch("2", additional);
        // The refusal must now name log 1, the patch in force, and no longer log 0.
        EXPECT_EQ(run.output, refusal(1, once)) << additional;
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(snapshot(game.temp.path()), before);

        // The first block is still in the archive from log 0, but the section points at the second
        // one. So this is a new patch with a third log, and the reversal has three to undo.
        write_file(game.block, first);
        EXPECT_EQ(game.patch("2", additional).exit_status, 0);
        EXPECT_EQ(patch_logs_in(game.tools()).size(), 3u);
        game.reverse();
        EXPECT_EQ(game.archive(), original);
    }
}

// A patch that went through ends with one line: what the archive holds now and
// the command that undoes it, typed where the patch ran, which a POSIX shell
// runs as it is (Windows consoles are tested by the Windows release tests).
TEST(PatchMode, ASuccessEndsWithTheUndoAsTypedWhereThePatchRan) {
    if (windows_build()) {
        GTEST_SKIP() << "a console's command line is run in the Windows release tests";
    }
    const Drm drm = three_sections();
    const Bytes original = build_archive({build_drm(drm)}).bytes;
    for (const bool in_game_folder : {true, false}) {
        GameFolder game;
        game.write(original, build_drm(drm), pattern(0x1000, 1), pattern(700, 3));
        // The tool lies in the game's own Tools folder here, so that the undo command can name it
        // relative to the game folder as Tools/cdrm_injector.
        const std::string tool = game.tools() + "\\cdrm_injector";
        copy_file_for_test(tool_path(), tool);
        copy_file_for_test(compressor_path(), game.tools() + "\\CDRM.exe");
        const std::string folder = in_game_folder ? game.game() : game.temp.path();

        const ToolRun patch = run_tool_at(tool,
                                          {in_game_folder ? "." : game.game(), game.source, "2",
                                           game.asset, game.block, game.archive_path()},
                                          folder);

        const std::string lead = "Done: " + game.archive_path() + " now holds section 2 of " +
                                 game.source + "; to undo it, type in this folder: ";
        // Outside the game folder the command must first change to it, because both the tool's
        // path and the dot that stands for the game folder are relative.
        const std::string undo = (in_game_folder ? "" : change_to(game.game())) +
                                 "Tools/cdrm_injector . tiger_patch.log";
        // The sizes are unsigned, so a shorter output would make the subtraction below wrap and
        // substr() throw; this check ends the test with the output shown instead. The 1 is the
        // final line end.
        ASSERT_GE(patch.output.size(), lead.size() + undo.size() + 1) << patch.output;
        EXPECT_EQ(patch.output.substr(patch.output.size() - lead.size() - undo.size() - 1),
                  lead + undo + "\n");
        // The command runs in the folder where the patch ran, not in the game folder, so a missing
        // or wrong change of folder makes it fail.
        const ToolRun typed = run_captured("/bin/sh", {"-c", undo}, folder);
        EXPECT_EQ(typed.exit_status, 0) << typed.output << typed.errors;
        EXPECT_EQ(game.archive(), original) << in_game_folder;
    }
}

TEST(PatchMode, ArchiveWhoseFileTableCannotBeReadIsNotTouched) {
    const Drm drm = three_sections();
    Archive huge = build_archive({build_drm(drm)});
    // With the word at 12 set to its highest value, the file table would run far past the end of
    // the file. The run must notice that before it reads or reserves anything of that size.
    put_u32(huge.bytes, 12, 0xFFFFFFFF);
    Bytes cut = build_archive({build_drm(drm), build_drm(drm)}).bytes;
    // The 52-byte header is whole, but the 30 bytes after it are too few for the table entries of
    // two DRMs.
    cut.resize(52 + 30);
    const std::pair<Bytes, const char*> cases[] = {
        {huge.bytes, "its file table does not fit in the file"},
        {cut, "its file table does not fit in the file"},
        {Bytes(30, 7), "the file is too short to hold the 52-byte archive header"},
    };
    for (const auto& [bytes, problem] : cases) {
        GameFolder game;
        game.write(bytes, build_drm(drm), pattern(0x100, 1), pattern(10, 1));
        const Snapshot before = snapshot(game.temp.path());
        const ToolRun run = game.patch("2", "1");
        EXPECT_EQ(run.output, native_lines(" Using section number: 2\n" + game.block + "\n" +
                                           message_text("patch.bad_file_table",
                                                        {{"archive", game.archive_path()},
                                                         {"problem", problem}})));
        EXPECT_EQ(snapshot(game.temp.path()), before);
    }
}

// Runs a patch that must stop before the archive is touched.
void expect_untouched(const ToolRun& run, const std::string& expected) {
    // The files themselves are not checked here; callers compare a snapshot taken before the run
    // with one taken after it.
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, native_lines(expected));
}

TEST(PatchMode, StopsBeforeTheArchiveIsTouched) {
    const MatchingArchive matching(200, 0x80, 10);
    {
        GameFolder game("bigfile.000.tiger", /*with_tools=*/false);
        game.write(matching.archive.bytes, build_drm(matching.drm), pattern(0x80, 1),
                   pattern(10, 2));
        const Snapshot before = snapshot(game.temp.path());
        // Without Tools there is nothing to lock and no place for the log: the
        // run stops before it opens the block.
        expect_untouched(game.patch("1"),
                         " Using section number: 1\n" +
                             message_text("patch.no_tools", {{"log", game.log_path()},
                                                             {"reason", no_such_file()},
                                                             {"game", game.game()}}));
        EXPECT_EQ(snapshot(game.temp.path()), before);
    }
    {
        GameFolder game;
        game.write(matching.archive.bytes, build_drm(matching.drm), pattern(0x80, 1),
                   pattern(10, 2));
        // The snapshot has to follow this removal, or the missing block would count as a change
        // made by the tool. The block's name is still expected in the output, as it is printed
        // before the file is opened.
        remove_file_for_test(game.block);
        const Snapshot before = snapshot(game.temp.path());
        expect_untouched(
            game.patch("1"),
            " Using section number: 1\n" + game.block + "\n" +
                message_text("patch.block_unopenable",
                             {{"block", game.block}, {"reason", missing_file_reason(game.block)}}));
        EXPECT_EQ(snapshot(game.temp.path()), before);
    }
    {
        GameFolder game;
        game.write(matching.archive.bytes, build_drm(matching.drm), pattern(0x80, 1),
                   pattern(10, 2));
        remove_file_for_test(game.archive_path());
        const Snapshot before = snapshot(game.temp.path());
        expect_untouched(game.patch("1"),
                         " Using section number: 1\n" + game.block + "\n" +
                             message_text("patch.archive_unopenable",
                                          {{"archive", game.archive_path()},
                                           {"reason", missing_file_reason(game.archive_path())}}));
        EXPECT_EQ(snapshot(game.temp.path()), before);
    }
}

TEST(PatchMode, RefusesArchivesThatWouldReachTwoGibibytes) {
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    // With an empty block the archive grows by exactly 133,120 bytes when aligned.
    const std::int64_t largest = limit - 133120 - 2048;
    for (const std::int64_t size : {largest, largest + 1}) {
        GameFolder game;
        const MatchingArchive matching(200, 0x80, 0);
        game.write(matching.archive.bytes, build_drm(matching.drm), pattern(0x80, 1), {});
        // The expected results were made for 200 bytes. The positions of the fields still hold
        // after the growth, as the DRM does not move, but the block's offset does not.
        resize_for_test(game.archive_path(), size);

        const ToolRun run = game.patch("1");

        if (size == largest) {
            const std::string scan = matching.expected.output;
            // For 200 bytes the block would go to 2048, so "--Writing 2048" is replaced by the
            // true offset, which equals the size because that is aligned.
            const std::string wrong_offset = "--Writing " + num(append_offset(200));
            const std::size_t at = scan.find(wrong_offset);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(run.output, native_lines(append_output(game.block, game.log_path(),
                                                             static_cast<std::uint32_t>(size), 0,
                                                             game.archive_path(), "1") +
                                               std::string(scan).replace(at, wrong_offset.size(),
                                                                         "--Writing " + num(size)) +
                                               game.patch_done("1")));
            // Only the size is compared, which spares the test from reading and comparing almost 2
            // GiB.
            EXPECT_EQ(file_size_for_test(game.archive_path()), limit - 2048);
        } else {
            EXPECT_EQ(run.output, native_lines(" Using section number: 1\n" + game.block + "\n" +
                                               message_text("patch.archive_too_large",
                                                            {{"archive", game.archive_path()},
                                                             {"block size", "0"},
                                                             {"size", num(limit)}})));
            EXPECT_EQ(file_size_for_test(game.archive_path()), size);
            // The refusal must come before the log is made, or a log without a patch would be left
            // for the reversal.
            EXPECT_FALSE(path_exists(game.log_path()));
        }
    }
}

// A temp.bin is not the tool's to delete, wherever it lies.
TEST(PatchMode, LeavesTempBinAlone) {
    GameFolder game;
    const MatchingArchive matching(200, 0x80, 10);
    game.write(matching.archive.bytes, build_drm(matching.drm), pattern(0x80, 1), pattern(10, 2));
    write_text(game.mods("temp.bin"), "work");
    write_text(game.temp.file("temp.bin"), "not beside the asset");
    EXPECT_NE(game.patch("1").output.find("Patching all CDRM reference"), std::string::npos);
    // This run starts in the asset's own folder and names the asset without a path, so one
    // temp.bin lies both in the working folder and beside the asset.
    const ToolRun run =
        run_tool({game.game(), game.source, "1", "body.drm", game.block, game.archive_path()},
                 game.temp.file("mods"));
    EXPECT_NE(run.output.find("Patching all CDRM reference"), std::string::npos);
    EXPECT_EQ(read_text(game.mods("temp.bin")), "work");
    EXPECT_EQ(read_text(game.temp.file("temp.bin")), "not beside the asset");
}

} // namespace
} // namespace cdrm::test
