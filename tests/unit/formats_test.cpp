/*
 * Checks the archive and DRM format rules against literal numbers and against byte images that the
 * fixture builds in memory. The name and layout tests call pure functions on tables of cases,
 * while the record tests build a DRM, locate a record with the position functions and parse the
 * bytes found there. The file table tests first validate header and size with read_file_table,
 * then step through entries with FileTableWalk, whose failed() tells a read error from the table's
 * end. No test touches a file on disk.
 */
#include "fixture/fixture.h"
#include "formats/byte_source.h"
#include "formats/drm.h"
#include "formats/tiger.h"

#include <gtest/gtest.h>

namespace cdrm {
namespace {

using test::Bytes;

// Either separator ends the folder part, even when both occur in one path. The number ignores case
// and is 0x10 times the update number, 0 for the plain archive; update4, a trailing blank or an
// empty name gives no number.
TEST(ArchiveNames, BaseNameAndArchiveNumber) {
    struct Case {
        const char* path;
        const char* base_name;
        std::optional<std::uint32_t> number;
    };
    const Case cases[] = {
        {"E:\\game\\BIGFILE.UPDATE2.000.000.TIGER", "BIGFILE.UPDATE2.000.000.TIGER", 0x20},
        {"E:/game/bigfile.000.tiger", "bigfile.000.tiger", 0x00},
        {"E:\\game/bigfile.000.tiger", "bigfile.000.tiger", 0x00},
        {"E:/game\\bigfile.000.tiger", "bigfile.000.tiger", 0x00},
        {"bigfile.update1.000.000.tiger", "bigfile.update1.000.000.tiger", 0x10},
        {"D:\\g\\bigfile.update3.000.000.tiger", "bigfile.update3.000.000.tiger", 0x30},
        {"D:\\g\\bigfile.update4.000.000.tiger", "bigfile.update4.000.000.tiger", std::nullopt},
        {"D:\\g\\bigfile.000.tiger ", "bigfile.000.tiger ", std::nullopt},
        {"D:\\g\\", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(archive_base_name(c.path), c.base_name) << c.path;
        EXPECT_EQ(archive_number_for(archive_base_name(c.path)), c.number) << c.path;
    }
}

// The argument is the archive number from the name, so 0x20 stands for update2; the other three
// known numbers share one value.
TEST(ArchiveValue, OnlyUpdate2HasItsOwn) {
    EXPECT_EQ(archive_value_for(0x20), 0x140000u);
    for (const std::uint32_t number : {0x00u, 0x10u, 0x30u}) {
        EXPECT_EQ(archive_value_for(number), 0x1e0000u) << number;
    }
}

TEST(AppendLayout, AlignsBlockAndTrailingFill) {
    struct Case {
        std::int64_t archive_size, block_size, offset, size_after;
    };
    // Offsets and sizes round up to 2048, then 133120 bytes (65 blocks) of fill follow. For the
    // first case, 5000 rounds to 6144, the block ends at 7144, which rounds to 8192, and 8192 +
    // 133120 is 141312. Sizes already on a boundary gain no padding, and an empty block adds only
    // the fill.
    const Case cases[] = {
        {5000, 1000, 6144, 141312},     {4096, 10, 4096, 4096 + 2048 + 133120},
        {2049, 0, 4096, 4096 + 133120}, {2048, 1, 2048, 4096 + 133120},
        {0, 2048, 0, 2048 + 133120},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(align_to_block(c.archive_size), c.offset);
        EXPECT_EQ(size_after_append(c.archive_size, c.block_size), c.size_after);
        EXPECT_EQ(size_after_append(c.archive_size, c.block_size) % 2048, 0);
    }
}

TEST(DrmPositions, TablesFollowHeaderAndGaps) {
    DrmHeader header;
    header.section_count = 3;
    header.gap_size_1 = 16;
    header.gap_size_2 = 8;
    // A 32-byte header, three 20-byte records and gaps of 16 and 8 bytes make 116. Record 1 of the
    // second table lies 24 bytes further, at 140, and its archive field 8 bytes into it, at 148.
    EXPECT_EQ(second_table_start(0, header), 116);
    EXPECT_EQ(archive_field_position(second_table_record_position(0, header, 1)), 148);
    EXPECT_EQ(first_table_record_position(1000, 2), 1000 + 32 + 40);
    // Gap sizes near 2^32 must not wrap around.
    header.gap_size_1 = 0xFFFFFFFF;
    header.gap_size_2 = 0xFFFFFFFF;
    // Added in 32 bits, this sum would come out as 90, a position inside the first table.
    EXPECT_EQ(second_table_start(0, header), 32 + 60 + 2 * std::int64_t{0xFFFFFFFF});
}

// Each field gets a value of its own, so that a swapped or shifted field shows. The section under
// test comes second, behind a default one, so that the record size counts in both positions.
TEST(DrmRecords, ParsedFieldByFieldLittleEndian) {
    test::Drm drm;
    drm.gap_size_1 = 4;
    drm.gap_size_2 = 12;
    test::Section section;
    section.body_size = 0x01020304;
    section.tag = 0x7F;
    section.drm_offset = 0xABCDEF;
    section.asset_hash = 0x00FEDCBA;
    section.archive = 0x140000;
    section.cdrm_offset = 0x12345678;
    section.cdrm_size = 0x9ABC;
    drm.sections = {test::Section{}, section};
    const Bytes bytes = test::build_drm(drm);

    unsigned char header_bytes[32];
    std::copy_n(bytes.begin(), 32, header_bytes);
    const DrmHeader header = parse_drm_header(header_bytes);
    EXPECT_EQ(header.version, 22u);
    EXPECT_EQ(header.gap_size_1, 4u);
    EXPECT_EQ(header.gap_size_2, 12u);
    EXPECT_EQ(header.section_count, 2u);

    unsigned char record[20];
    // The gaps move only the second table, so this position needs no header, unlike the locator's
    // below.
    std::copy_n(bytes.begin() + first_table_record_position(0, 1), 20, record);
    const SectionHeader parsed = parse_section_header(record);
    EXPECT_EQ(parsed.asset_body_size, 0x01020304u);
    EXPECT_EQ(parsed.tag, 0x7Fu);
    EXPECT_EQ(parsed.drm_offset, 0xABCDEFu);
    EXPECT_EQ(parsed.asset_hash, 0x00FEDCBAu);

    unsigned char locator[24];
    std::copy_n(bytes.begin() + second_table_record_position(0, header, 1), 24, locator);
    const SectionLocator parsed_locator = parse_section_locator(locator);
    // The word packs the tag into the top byte above the 24-bit hash: 0x7F and 0xFEDCBA give
    // 0x7FFEDCBA.
    EXPECT_EQ(parsed_locator.locator_word, 0x7FFEDCBAu);
    EXPECT_EQ(parsed_locator.archive, 0x140000u);
    EXPECT_EQ(parsed_locator.cdrm_offset, 0x12345678u);
    EXPECT_EQ(parsed_locator.cdrm_size, 0x9ABCu);
}

TEST(MatchRules, HeaderComparesWholeWordsLocatorOnlyTheHash) {
    const SectionIdentity identity = SectionIdentity::from_locator_word(0x05123456);
    EXPECT_EQ(identity.tag, 5u);
    EXPECT_EQ(identity.asset_hash, 0x123456u);

    EXPECT_TRUE(matches(SectionHeader{0, 5, 0, 0x123456}, identity));
    // Cut to 8 bits, 5 + 256 would be 5 again and match; likewise the next hash, cut to 24 bits,
    // would be 0x123456. Both must differ as whole words.
    EXPECT_FALSE(matches(SectionHeader{0, 5 + 256, 0, 0x123456}, identity));
    EXPECT_FALSE(matches(SectionHeader{0, 5, 0, 0x01123456}, identity));
    EXPECT_FALSE(matches(SectionHeader{0, 6, 0, 0x123456}, identity));

    EXPECT_TRUE(matches(SectionLocator{0x05123456, 0, 0, 0}, identity));
    // A different top byte still matches, because only the low 24 bits of a locator word are
    // compared.
    EXPECT_TRUE(matches(SectionLocator{0xEE123456, 0, 0, 0}, identity));
    EXPECT_FALSE(matches(SectionLocator{0x05123457, 0, 0, 0}, identity));
}

class FileTableRead : public ::testing::Test {
protected:
    FileTable read(const Bytes& bytes) {
        // The view points into the caller's bytes and lasts only for this call; tests that go on
        // to walk the entries make a source of their own.
        return read_file_table(MemoryBytes(bytes.data(), bytes.size()));
    }
};

TEST_F(FileTableRead, ReadsEntryOffsets) {
    const test::Archive archive = test::build_archive(
        {test::opaque_resource(40, 1), test::build_drm({}), test::opaque_resource(8, 2)});
    const MemoryBytes bytes(archive.bytes.data(), archive.bytes.size());
    const FileTable table = read_file_table(bytes);
    ASSERT_EQ(table.status, FileTableStatus::ok);
    EXPECT_EQ(table.header.file_count, 3u);
    // Starting at 0 covers the whole table, starting at 2 only its last entry.
    for (const std::uint32_t first : {0u, 2u}) {
        FileTableWalk walk(bytes, table.header.file_count, first);
        std::vector<std::uint32_t> offsets;
        TigerFileEntry entry;
        while (walk.next(entry)) {
            // After next() succeeds, index() names the entry just returned, counted from the
            // table's start and not from where the walk began.
            EXPECT_EQ(walk.index(), first + offsets.size());
            offsets.push_back(entry.offset);
        }
        EXPECT_FALSE(walk.failed());
        EXPECT_EQ(offsets, std::vector<std::uint32_t>(archive.offsets.begin() + first,
                                                      archive.offsets.end()));
    }
}

// Tables longer than one slice are read in slices; a slice that cannot be read
// ends the walk as a failure, not as the table's end.
TEST_F(FileTableRead, WalksLongTablesInSlices) {
    constexpr std::uint32_t count = 10000;
    Bytes bytes = test::build_archive({}).bytes;
    // Makes room for exactly 10000 zeroed entries; the count at byte 12 and the offset field 20
    // bytes into each entry are then filled in. The multiples of 7 reveal a skipped or repeated
    // entry at a slice boundary.
    bytes.resize(static_cast<std::size_t>(file_entry_position(count)), 0);
    test::put_u32(bytes, 12, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        test::put_u32(bytes, static_cast<std::size_t>(file_entry_position(i)) + 20, i * 7);
    }
    const MemoryBytes whole(bytes.data(), bytes.size());
    FileTableWalk walk(whole, count);
    TigerFileEntry entry;
    std::uint32_t seen = 0;
    while (walk.next(entry)) {
        EXPECT_EQ(entry.offset, seen * 7);
        ++seen;
    }
    EXPECT_EQ(seen, count);
    EXPECT_FALSE(walk.failed());

    // The same table, claimed by a source that ends inside its second slice.
    const MemoryBytes cut(bytes.data(), static_cast<std::size_t>(file_entry_position(5000)));
    FileTableWalk short_walk(cut, count);
    seen = 0;
    while (short_walk.next(entry)) {
        ++seen;
    }
    // The first slice of 4096 entries is complete. The second needs more than the 904 entries left
    // before the cut, so it fails as a whole and none of those are returned.
    EXPECT_EQ(seen, 4096u);
    EXPECT_TRUE(short_walk.failed());
}

TEST_F(FileTableRead, RefusesWhatDoesNotFitTheFile) {
    // One byte too few for the header is a different status from a table that does not fit.
    EXPECT_EQ(read(Bytes(51, 0)).status, FileTableStatus::header_unreadable);
    Bytes huge = test::build_archive({}).bytes;
    // The largest possible count must be refused by comparing sizes, without the table's size
    // wrapping round to something small.
    test::put_u32(huge, 12, 0xFFFFFFFF);
    EXPECT_EQ(read(huge).status, FileTableStatus::table_too_large);
    Bytes cut =
        test::build_archive({test::opaque_resource(8, 1), test::opaque_resource(8, 2)}).bytes;
    // Only 30 bytes remain for two entries, too few since the offset field alone ends 24 bytes
    // into each.
    cut.resize(52 + 30);
    EXPECT_EQ(read(cut).status, FileTableStatus::table_too_large);
    // An archive without entries is valid, not an error.
    EXPECT_EQ(read(test::build_archive({}).bytes).status, FileTableStatus::ok);
}

// Position 1 reads the bytes 2, 3, 4, 5, lowest first. Position 3 would need a seventh byte and -1
// lies before the start; both are refused and leave the caller's value at 7.
TEST(ByteSources, WordsAtPositions) {
    const Bytes bytes{1, 2, 3, 4, 5, 6};
    const MemoryBytes source(bytes.data(), bytes.size());
    std::uint32_t value = 7;
    EXPECT_TRUE(read_u32_at(source, 1, value));
    EXPECT_EQ(value, 0x05040302u);
    value = 7;
    EXPECT_FALSE(read_u32_at(source, 3, value));
    EXPECT_FALSE(read_u32_at(source, -1, value));
    EXPECT_EQ(value, 7u);
}

} // namespace
} // namespace cdrm
