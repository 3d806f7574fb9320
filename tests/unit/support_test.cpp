#include "fixture/fixture.h"
#include "support/copy_bytes.h"
#include "support/file.h"
#include "support/paths.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace cdrm {
namespace {

using test::Bytes;

TEST(DecimalText, SpellsSignedValues) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {2147483647, "2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {120, "120"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(decimal_text(value), text) << value;
    }
}

TEST(IntegerFromText, ReadsLikeAtoi) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"3", 3},
        {"03", 3},
        {"0", 0},
        {"-1", -1},
        {"abc", 0},
        {"", 0},
        {"  \t12", 12},
        {"+5", 5},
        {"7x", 7},
        {"- 4", 0},
        {"1.9", 1},
        {"99999999999", 2147483647},
        {"-99999999999", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", 2147483647},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(integer_from_text(text), value) << '"' << text << '"';
    }
}

TEST(PathSplitting, ExtensionAndDirectory) {
    struct Case {
        const char* path;
        const char* extension;
        const char* directory;
    };
    const Case cases[] = {
        {"D:\\mods\\body.dds", "dds", "D:\\mods\\"},
        {"body.dds", "dds", ""},
        {"archive.tar.gz", "gz", ""},
        {"name.", "", ""},
        {"noext", "", ""},
        {"D:\\mod.2\\file", "2\\file", "D:\\mod.2\\"},
        {"D:/mods/body.dds", "dds", ""},
        {"D:\\mods\\", "", "D:\\mods\\"},
        {".hidden", "hidden", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
        EXPECT_EQ(directory_of(c.path), c.directory) << c.path;
    }
}

TEST(FileExists, OnlyFilesThatOpenForReading) {
    test::TempDir dir;
    test::write_file(dir.file("empty"), {});
    test::make_directory(dir.file("folder"));
    EXPECT_TRUE(file_exists(dir.file("empty")));
    EXPECT_FALSE(file_exists(dir.file("missing")));
    EXPECT_FALSE(file_exists(dir.file("folder")));
    EXPECT_FALSE(file_exists(""));
}

class CopyBytes : public ::testing::Test {
protected:
    // Copies `count` bytes of a source holding `source_size` bytes behind `prefix`
    // bytes already in the destination; returns what the destination holds.
    Bytes copy(std::size_t source_size, std::uint32_t count, bool& complete) {
        const Bytes source = test::pattern(source_size, 3);
        test::write_file(dir.file("source"), source);
        test::write_file(dir.file("destination"), Bytes{9, 9});
        {
            File in = open_file(dir.file("source"), "rb");
            File out = open_file(dir.file("destination"), "r+b");
            std::fseek(out.get(), 0, SEEK_END);
            complete = copy_bytes(in.get(), out.get(), count);
        }
        return test::read_file(dir.file("destination"));
    }
    test::TempDir dir;
};

TEST_F(CopyBytes, CopiesExactlyCountBytesAtTheStreamPositions) {
    for (const std::uint32_t count : {0u, 1u, 4096u, 4097u, 10000u}) {
        bool complete = false;
        const Bytes result = copy(10000, count, complete);
        Bytes expected{9, 9};
        const Bytes source = test::pattern(10000, 3);
        expected.insert(expected.end(), source.begin(), source.begin() + count);
        EXPECT_TRUE(complete) << count;
        EXPECT_EQ(result, expected) << count;
    }
}

TEST_F(CopyBytes, ShortSourceIsToldAndFilledWithZeros) {
    bool complete = true;
    const Bytes result = copy(5000, 6000, complete);
    EXPECT_FALSE(complete);
    ASSERT_EQ(result.size(), 6002u);
    const Bytes source = test::pattern(5000, 3);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), result.begin() + 2));
    EXPECT_TRUE(
        std::all_of(result.begin() + 5002, result.end(), [](unsigned char b) { return b == 0; }));
}

} // namespace
} // namespace cdrm
