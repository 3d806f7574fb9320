#include "fixture/game.h"
#include "fixture/message_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cdrm::test {
namespace {

std::string num(std::size_t value) {
    return std::to_string(value);
}

// One archive, two DRMs that both hold the replaced section (tag 5, hash
// 0x123456) as section 2; the asset log of section 2 lies beside the asset.
class LogReplay : public ::testing::Test {
protected:
    void SetUp() override {
        drm.gap_size_1 = 8;
        drm.sections.resize(3);
        drm.sections[0].tag = 1;
        drm.sections[2].tag = 2;
        // The tail keeps the new block's offset away from the old one (0x800).
        archive = build_archive({build_drm(drm), build_drm(drm)}, 3000);
        game.write(archive.bytes, build_drm(drm), asset, block);
        offset = append_offset(archive.bytes.size());
        body = archive.offsets[1] + first_table_record(1);
        locator = archive.offsets[1] + second_table_record(drm, 1);
    }
    std::string asset_log() const { return game.mods("2.log"); }

    // What a run prints up to the re-patch.
    std::string start() const {
        return append_output(game.block, game.log_path(), offset, block.size(), game.archive_path(),
                             "2") +
               "\n Log file detected!\n" + asset_log();
    }
    // What a run prints when the asset log at `path` holds no record.
    std::string refusal(const std::string& section, const std::string& path) const {
        return " Using section number: " + section + "\n" + game.block + "\n" +
               message_text("patch.asset_log_empty",
                            {{"archive", game.archive_path()}, {"log", path}});
    }
    std::string write_size_at(std::size_t position) const {
        return " \n Writing from log to 1st section table at offset " + num(position) + "  ";
    }
    std::string write_locator_at(std::size_t position) const {
        return " \n Writing from log to 2nd section table at offset " + num(position);
    }
    // The reference scan's output for the first DRM.
    std::string scan() const {
        const std::size_t b = archive.offsets[0] + first_table_record(1);
        const std::size_t l = archive.offsets[0] + second_table_record(drm, 1);
        return " Asset found in first section table: drm_offset 64, new_asset_file_size 4096, "
               "asset_body_size 4032\n File offset: " +
               num(b) +
               ", Changing asset body size from 4096 --> 4032\nAsset hash found in 2nd section "
               "table at DRM 0, Section 2, Entry offset " +
               num(l) +
               "!\n--Writing 1310720 at "
               "offset " +
               num(l + 8) + "\n--Writing " + num(offset) + " at offset " + num(l + 12) +
               "\n--Writing 1000 at offset " + num(l + 16) + "\n";
    }
    std::string log_of(const std::vector<std::string>& records) const {
        std::string text = hex8(static_cast<std::uint32_t>(archive.bytes.size())) + " " +
                           hex8(static_cast<std::uint32_t>(appended(archive.bytes, block).size())) +
                           " " + game.archive_name;
        for (const std::string& record : records) {
            text += "\n" + record;
        }
        return native_lines(text);
    }
    Bytes patched_second_drm() const {
        Bytes expected = appended(archive.bytes, block);
        put_u32(expected, body, 4032);
        put_u32(expected, locator + 8, 0x140000);
        put_u32(expected, locator + 12, offset);
        put_u32(expected, locator + 16, 1000);
        return expected;
    }

    GameFolder game;
    Drm drm;
    Archive archive;
    std::size_t body = 0;
    std::size_t locator = 0;
    const Bytes asset = pattern(4096, 1);
    const Bytes block = pattern(1000, 2);
    std::uint32_t offset = 0; ///< where the new block goes
};

TEST_F(LogReplay, AppliesTheRecordedPositionsWithoutAScan) {
    // An asset log whose old values differ from the archive: the patch log records
    // what the archive held, not what the asset log says.
    write_text(asset_log(),
               "any first line\n" + size_line(static_cast<std::uint32_t>(body), 1, 2) + "\r\n" +
                   locator_line(static_cast<std::uint32_t>(locator + 8), 7, 8, 9, 10, 11));
    const std::uint32_t new_offset = append_offset(archive.bytes.size());

    const ToolRun run = game.patch("2", "1");

    EXPECT_EQ(run.output,
              native_lines(append_output(game.block, game.log_path(), new_offset, block.size(),
                                         game.archive_path(), "2") +
                           "\n Log file detected!\n" + asset_log() + write_size_at(body) +
                           write_locator_at(locator + 8) + "\n" + game.patch_done("2")));
    Bytes expected = appended(archive.bytes, block);
    put_u32(expected, body, 4032);
    put_u32(expected, locator + 8, 0x140000);
    put_u32(expected, locator + 12, new_offset);
    put_u32(expected, locator + 16, 1000);
    EXPECT_EQ(game.archive(), expected);
    EXPECT_EQ(game.log(), log_of({size_line(static_cast<std::uint32_t>(body), 0x1000, 4032),
                                  locator_line(static_cast<std::uint32_t>(locator + 8), 0x1e0000,
                                               0x800, 0x300, new_offset, 1000)}));
}

TEST_F(LogReplay, AnEarlierPatchLogReplaysAndBothUndo) {
    // Patch once by scan, then use that patch log as the asset log for a second patch.
    game.patch("2");
    copy_file_for_test(game.log_path(), asset_log());
    const Bytes once = game.archive();
    const std::uint32_t second_offset = append_offset(once.size());
    const std::size_t first_body = archive.offsets[0] + first_table_record(1);
    const std::size_t first_locator = archive.offsets[0] + second_table_record(drm, 1);
    // A block of its own: the same block again would change nothing, and is refused.
    write_file(game.block, pattern(block.size(), 9));

    const ToolRun run = game.patch("2");

    EXPECT_EQ(run.output,
              native_lines(append_output(game.block, game.log_path(1), second_offset, block.size(),
                                         game.archive_path(), "2") +
                           "\n Log file detected!\n" + asset_log() + write_size_at(first_body) +
                           write_locator_at(first_locator + 8) + "\n" + game.patch_done("2", 1)));
    EXPECT_EQ(game.log(1),
              native_lines(hex8(static_cast<std::uint32_t>(once.size())) + " " +
                           hex8(static_cast<std::uint32_t>(appended(once, block).size())) + " " +
                           game.archive_name + "\n" +
                           size_line(static_cast<std::uint32_t>(first_body), 4032, 4032) + "\n" +
                           locator_line(static_cast<std::uint32_t>(first_locator + 8), 0x140000,
                                        offset, 1000, second_offset, 1000)));

    game.reverse();
    EXPECT_EQ(game.archive(), archive.bytes);
}

// An asset log without records would have the patch rewrite nothing, so that
// nothing would point at the block: the patch is refused before it writes.
TEST_F(LogReplay, EmptyAssetLogsAreRefused) {
    for (const std::string content : {"", "00000000 00000000 bigfile.000.tiger"}) {
        write_text(asset_log(), content);
        const Snapshot before = snapshot(game.temp.path());

        const ToolRun run = game.patch("2", "1");

        EXPECT_EQ(run.output, native_lines(refusal("2", asset_log())));
        EXPECT_EQ(snapshot(game.temp.path()), before);
    }
}

TEST_F(LogReplay, MismatchFallsBackToTheScanFromTheFirstEntry) {
    const std::uint32_t wrong =
        static_cast<std::uint32_t>(archive.offsets[1] + first_table_record(0));
    const struct Case {
        std::string record;
        std::string message;
    } cases[] = {
        {size_line(wrong, 0, 0), "\n Error! \nLog file does not match at 1st section table\n\n\n"},
        {locator_line(wrong, 0, 0, 0, 0, 0),
         "\n Error!\n Log file does not match at 2nd section table at offset " + num(wrong) +
             "\n\n\nScanning for entries..."},
        {locator_line(0xFFFFFF00, 0, 0, 0, 0, 0),
         "\n Error!\n Log file does not match at 2nd section table at offset -256\n\n\nScanning "
         "for entries..."},
        {"replace: 12 34", "\n Error!\n Log file line 2 is not a complete record\n\n\nScanning "
                           "for entries..."},
    };
    for (const Case& c : cases) {
        write_text(asset_log(), "header\n" + c.record);
        game.write(archive.bytes, build_drm(drm), asset, block);
        remove_log_for_test(game.log_path());

        const ToolRun run = game.patch("2");

        EXPECT_EQ(run.output, native_lines(start() + c.message + scan() + game.patch_done("2")))
            << c.record;
        const std::size_t b = archive.offsets[0] + first_table_record(1);
        const std::size_t l = archive.offsets[0] + second_table_record(drm, 1);
        EXPECT_EQ(game.log(), log_of({size_line(static_cast<std::uint32_t>(b), 0x1000, 4032),
                                      locator_line(static_cast<std::uint32_t>(l + 8), 0x1e0000,
                                                   0x800, 0x300, offset, 1000)}))
            << c.record;
    }
}

TEST_F(LogReplay, RecordsBeforeAMismatchStayAndTheReversalStillRestores) {
    // The size line names section 2 of the first DRM, which the scan rewrites again.
    const std::size_t first_body = archive.offsets[0] + first_table_record(1);
    const std::uint32_t wrong = static_cast<std::uint32_t>(archive.offsets[1]);
    write_text(asset_log(), "header\n" + size_line(static_cast<std::uint32_t>(first_body), 0, 0) +
                                "\n" + locator_line(wrong, 0, 0, 0, 0, 0));

    const ToolRun run = game.patch("2");

    EXPECT_EQ(run.output,
              native_lines(start() + write_size_at(first_body) +
                           "\n Error!\n Log file does not match at 2nd section table at offset " +
                           num(wrong) + "\n\n\nScanning for entries..." +
                           scan().replace(scan().find("from 4096"), 9, "from 4032") +
                           game.patch_done("2")));
    const std::size_t l = archive.offsets[0] + second_table_record(drm, 1);
    EXPECT_EQ(game.log(), log_of({size_line(static_cast<std::uint32_t>(first_body), 0x1000, 4032),
                                  size_line(static_cast<std::uint32_t>(first_body), 4032, 4032),
                                  locator_line(static_cast<std::uint32_t>(l + 8), 0x1e0000, 0x800,
                                               0x300, offset, 1000)}));
    game.reverse();
    EXPECT_EQ(game.archive(), archive.bytes);
}

TEST_F(LogReplay, SizeLineOfAnotherSectionWithTheRightIdentityIsApplied) {
    // Section 1 of the second DRM carries the identity too, at another index.
    Drm other = drm;
    other.sections[0].tag = 5;
    archive = build_archive({build_drm(drm), build_drm(other)}, 3000);
    game.write(archive.bytes, build_drm(drm), asset, block);
    offset = append_offset(archive.bytes.size());
    const std::size_t section_1 = archive.offsets[1] + first_table_record(0);
    write_text(asset_log(), "header\n" + size_line(static_cast<std::uint32_t>(section_1), 0, 0));

    const ToolRun run = game.patch("2");

    EXPECT_EQ(run.output,
              native_lines(start() + write_size_at(section_1) + "\n" + game.patch_done("2")));
    Bytes expected = appended(archive.bytes, block);
    put_u32(expected, section_1, 4032);
    EXPECT_EQ(game.archive(), expected);
}

TEST_F(LogReplay, AssetLogNameKeepsTheSectionTextAndTheAssetsFolder) {
    // "03" selects section 3, and the asset log is named after the text as typed.
    write_text(game.mods("03.log"), "header");
    EXPECT_EQ(game.patch("03").output, native_lines(refusal("3", game.mods("03.log"))));

    // With only slashes in the asset path, the asset log still lies beside the asset,
    // and one of that name in the working directory plays no part.
    write_text(game.temp.file("2.log"), "decoy");
    write_text(game.mods("2.log"), "header");
    std::string slashed = game.asset;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const ToolRun slashes =
        game.run({game.game(), game.source, "2", slashed, game.block, game.archive_path()});
    const std::string beside = slashed.substr(0, slashed.rfind('/') + 1) + "2.log";
    EXPECT_EQ(slashes.output, native_lines(refusal("2", beside)));
}

} // namespace
} // namespace cdrm::test
