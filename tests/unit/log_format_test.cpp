#include "fixture/fixture.h"
#include "patchlog/log_format.h"
#include "support/file.h"

#include <gtest/gtest.h>

namespace cdrm {
namespace {

TEST(PatchLogName, ByIndex) {
    EXPECT_EQ(patch_log_name(0), "tiger_patch.log");
    EXPECT_EQ(patch_log_name(1), "tiger_patch1.log");
    EXPECT_EQ(patch_log_name(12), "tiger_patch12.log");
}

class LogFile : public ::testing::Test {
protected:
    File open_with(const std::string& text) {
        test::write_text(dir.file("log"), text);
        return open_file(dir.file("log"), "rb");
    }
    test::TempDir dir;
};

TEST_F(LogFile, WritesEightDigitLowercaseFieldsOneRecordALine) {
    {
        File log = open_file(dir.file("log"), "wb");
        ASSERT_TRUE(write_log_header(log.get(), {5000, 141312, "BigFile.000.tiger"}));
        ASSERT_TRUE(write_size_record(log.get(), {0xd4, 0, 0xFFFFFFFF}));
        ASSERT_TRUE(write_locator_record(log.get(), {0x12c, 0x1e0000, 0x800, 0x300, 0xABCDEF, 1}));
    }
    EXPECT_EQ(test::read_text(dir.file("log")),
              "00001388 00022800 BigFile.000.tiger\n"
              "replace: 000000d4 00000000 ffffffff\n"
              "0000012c 001e0000 00000800 00000300 00abcdef 00000001");
}

TEST_F(LogFile, HeaderLineRules) {
    struct Case {
        const char* text;
        bool usable;
        std::uint32_t original, patched;
        const char* name;
    };
    const Case cases[] = {
        {"00001388 00022800 bigfile.update1.000.000.tiger", true, 5000, 141312,
         "bigfile.update1.000.000.tiger"},
        {"00001388 00022800 BIGFILE.000.TIGER\nreplace: 1 2 3", true, 5000, 141312,
         "bigfile.000.tiger"},
        {"00001388 00022800", true, 5000, 141312, "bigfile.update3.000.000.tiger"},
        {"1388 22800 notes.txt", true, 5000, 141312, "bigfile.update3.000.000.tiger"},
        {"ab 1F    bigfile.000.tiger\r\nrest", true, 0xab, 0x1f, "bigfile.000.tiger"},
        {"  \t5 6 my.tiger.bak", true, 5, 6, "my.tiger.bak"},
        {"", false, 0, 0, ""},
        {"junk", false, 0, 0, ""},
        {"00001388", false, 0, 0, ""},
        {"123456789 1 bigfile.000.tiger", false, 0, 0, ""},
        {"\n00001388 00022800 bigfile.000.tiger", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        File log = open_with(c.text);
        LogHeader header{7, 7, "untouched"};
        EXPECT_EQ(read_log_header(log.get(), header), c.usable) << c.text;
        if (c.usable) {
            EXPECT_EQ(header.original_size, c.original) << c.text;
            EXPECT_EQ(header.patched_size, c.patched) << c.text;
            EXPECT_EQ(header.archive_name, c.name) << c.text;
        } else {
            EXPECT_EQ(header.archive_name, "untouched") << c.text;
        }
    }
}

using Kind = LogRecord::Kind;

std::vector<Kind> kinds_of(std::FILE* log) {
    LogHeader header;
    read_log_header(log, header);
    std::vector<Kind> kinds;
    for (int guard = 0; guard < 100; ++guard) {
        const LogRecord record = read_log_record(log);
        if (record.kind == Kind::end) {
            break;
        }
        kinds.push_back(record.kind);
    }
    return kinds;
}

TEST_F(LogFile, RecordsAreReadOnceWhateverTheLineBreaks) {
    const std::pair<std::string, std::vector<Kind>> cases[] = {
        {"1 2 x", {}},
        {"1 2 x\nreplace: 1 2 3\n1 2 3 4 5 6", {Kind::size, Kind::locator}},
        {"1 2 x\nreplace: 1 2 3\n1 2 3 4 5 6\n", {Kind::size, Kind::locator}},
        {"1 2 x\r\nreplace: 1 2 3\r\n1 2 3 4 5 6\r\n", {Kind::size, Kind::locator}},
        {"1 2 x\n\nreplace: 1 2 3", {Kind::malformed, Kind::size}},
        {"1 2 x\nreplace: 1 2\n1 2 3 4 5\nnonsense",
         {Kind::malformed, Kind::malformed, Kind::malformed}},
        {"1 2 x\nreplace: 123456789 2 3\n1 2 3 4 5 6 7", {Kind::malformed, Kind::malformed}},
        {"1 2 x\n" + std::string(300, '1'), {Kind::malformed}},
        {"1 2 x\n" + std::string(200, ' ') + "1 2 3 4 5 6", {Kind::locator}},
    };
    for (const auto& [text, kinds] : cases) {
        File log = open_with(text);
        EXPECT_EQ(kinds_of(log.get()), kinds) << text;
    }
}

TEST_F(LogFile, RecordValuesWithShortAndCapitalDigits) {
    File log = open_with("1 2 x\nreplace: D4 ABCDEF 0000000f\n  12c 1E0000 800 300 AbCd 1");
    LogHeader header;
    ASSERT_TRUE(read_log_header(log.get(), header));
    const LogRecord size = read_log_record(log.get());
    ASSERT_EQ(size.kind, Kind::size);
    EXPECT_EQ(size.size.position, 0xd4u);
    EXPECT_EQ(size.size.old_value, 0xABCDEFu);
    EXPECT_EQ(size.size.new_value, 15u);
    const LogRecord locator = read_log_record(log.get());
    ASSERT_EQ(locator.kind, Kind::locator);
    EXPECT_EQ(locator.locator.position, 0x12cu);
    EXPECT_EQ(locator.locator.old_archive, 0x1e0000u);
    EXPECT_EQ(locator.locator.old_cdrm_offset, 0x800u);
    EXPECT_EQ(locator.locator.old_cdrm_size, 0x300u);
    EXPECT_EQ(locator.locator.new_cdrm_offset, 0xabcdu);
    EXPECT_EQ(locator.locator.new_cdrm_size, 1u);
    EXPECT_EQ(read_log_record(log.get()).kind, Kind::end);
}

} // namespace
} // namespace cdrm
