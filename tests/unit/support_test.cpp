#include "fixture/fixture.h"
#include "fixture/run_tool.h"
#include "platform/files.h"
#include "support/copy_bytes.h"
#include "support/last_guard.h"
#include "support/paths.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace cdrm {
namespace {

using test::Bytes;

TEST(DecimalText, SpellsSignedValues) {
    // The smallest value is the awkward one: its positive counterpart, 2147483648, does not fit in
    // 32 signed bits, so it cannot simply be negated and spelled.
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
    // Reading skips leading blanks, takes one sign directly before the digits and stops at the
    // first other character, so 7x gives 7 and a sign followed by a blank gives 0. Values out of
    // range are held at the nearest limit: 2147483648, one too many, gives 2147483647.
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
    // The extension is whatever follows the last dot of the whole path, even when that dot is in a
    // folder name, as in the mod.2 row. The directory runs up to and including the last separator,
    // slash or backslash on any system, and is empty when there is none.
    const Case cases[] = {
        {"D:\\mods\\body.dds", "dds", "D:\\mods\\"},
        {"body.dds", "dds", ""},
        {"archive.tar.gz", "gz", ""},
        {"name.", "", ""},
        {"noext", "", ""},
        {"D:\\mod.2\\file", "2\\file", "D:\\mod.2\\"},
        {"D:/mods/body.dds", "dds", "D:/mods/"},
        {"/tmp/mods/name.txt", "txt", "/tmp/mods/"},
        {"D:\\mods/sub\\x", "", "D:\\mods/sub\\"},
        {"D:\\mods\\sub/x.y", "y", "D:\\mods\\sub/"},
        {"D:\\mods\\", "", "D:\\mods\\"},
        {".hidden", "hidden", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
        EXPECT_EQ(directory_of(c.path), c.directory) << c.path;
    }
}

TEST(PathSplitting, FileName) {
    // The name is what directory_of leaves over, so a path that ends in a separator has an empty
    // name.
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\mods\\body.drm", "body.drm"},
        {"..\\assets\\body.drm", "body.drm"},
        {"../../elsewhere/body.drm", "body.drm"},
        {"D:\\mods/sub\\x", "x"},
        {"D:\\mods\\sub/x.y", "x.y"},
        {"body.drm", "body.drm"},
        {"D:\\mods\\", ""},
        {"", ""},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(file_name_of(path), name) << path;
    }
}

// Paths are joined with the system's own separator, one only, so that a
// "\\\\?\\" path, which takes no slash and no doubled backslash, still works.
TEST(PathJoining, OneSeparatorOfTheSystem) {
    const std::string s(1, test::windows_build() ? '\\' : '/');
    // A separator already at the end is kept as it is, even a backslash where the system uses a
    // slash. An empty folder adds none, since a leading separator would turn the relative name
    // into one at the root.
    const std::pair<std::string, std::string> cases[] = {
        {"D:\\game", "D:\\game" + s + "Tools"},
        {"D:\\game\\", "D:\\game\\Tools"},
        {"/tmp/game/", "/tmp/game/Tools"},
        {"\\\\?\\Z:\\game", "\\\\?\\Z:\\game" + s + "Tools"},
        {"", "Tools"},
    };
    for (const auto& [folder, joined] : cases) {
        EXPECT_EQ(join_path(folder, "Tools"), joined) << folder;
    }
}

// A folder is made full the way the system completes it: relative ones start at
// the current folder, full ones stay as they are.
TEST(PathJoining, FullFolderPath) {
    const std::string here = platform::current_directory();
    ASSERT_FALSE(here.empty());
    const std::string s(1, test::windows_build() ? '\\' : '/');
    EXPECT_EQ(full_folder_path("game"), here + s + "game");
    EXPECT_EQ(full_folder_path(here), here);
    EXPECT_EQ(full_folder_path(""), "");
    // The folder above, as the messages show it: by its own path, not "here/..".
    const std::string above = here.substr(0, here.find_last_of("\\/"));
    if (!above.empty() && above.back() != ':') {
        EXPECT_EQ(full_folder_path(".."), above);
        EXPECT_EQ(full_folder_path(".." + s + "game"), above + s + "game");
        EXPECT_EQ(full_folder_path("." + s + ".." + s + "game"), above + s + "game");
    }
    if (test::windows_build()) {
        EXPECT_EQ(full_folder_path("game/sub"), here + "\\game\\sub");
        EXPECT_EQ(full_folder_path("\\\\?\\Z:\\game"), "\\\\?\\Z:\\game");
        // A drive alone is that drive's current folder, here the current folder itself.
        EXPECT_EQ(join_path(full_folder_path(here.substr(0, 2)), "Tools"), here + "\\Tools");
    }
}

TEST(Utf8, WellFormedOnly) {
    // The valid rows cover sequences of one to four bytes. The lone 0x80 is a continuation byte
    // with no lead byte before it.
    const std::pair<std::string, bool> cases[] = {
        {"body.drm", true},
        {"caf\xC3\xA9.drm", true},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"caf\xE9.drm", false},      // the same name in an ANSI code page
        {"\xC3", false},             // cut short
        {"\xC0\xAF", false},         // an overlong slash
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
        {"\x80", false},
        {"", true},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(text), valid) << text;
    }
}

// Existence is an entry in the file system, of any kind: what can be read plays no part.
TEST(FileExists, AnyEntryCounts) {
    test::TempDir dir;
    test::write_file(dir.file("empty"), {});
    test::make_directory(dir.file("folder"));
    EXPECT_TRUE(file_exists(dir.file("empty")));
    EXPECT_TRUE(file_exists(dir.file("folder")));
    EXPECT_FALSE(file_exists(dir.file("missing")));
    EXPECT_FALSE(file_exists(""));
    if (!test::windows_build()) {
        // The link's target is never created, so this holds only if the check looks at the link
        // itself and does not follow it.
        test::make_symlink_for_test(dir.file("nowhere"), dir.file("dangling"));
        EXPECT_TRUE(file_exists(dir.file("dangling")));
    }
}

// Copies `count` bytes of a source of `source_size` bytes, from offset 1 of the
// source to offset 2 of a destination that holds two bytes.
Bytes copied(std::size_t source_size, std::int64_t count, platform::Status& status) {
    test::TempDir dir;
    test::write_file(dir.file("source"), test::pattern(source_size, 3));
    // Writing starts at offset 2, just past these two bytes, so they must still be there
    // afterwards.
    test::write_file(dir.file("destination"), Bytes{9, 9});
    {
        // Both files belong to this inner block, so they are let go before the destination is read
        // back by name.
        platform::Result<platform::File> in =
            platform::open_regular(dir.file("source"), platform::Access::read);
        platform::Result<platform::File> out =
            platform::open_regular(dir.file("destination"), platform::Access::read_write);
        status = copy_bytes(*in.value, 1, *out.value, 2, count);
    }
    return test::read_file(dir.file("destination"));
}

TEST(CopyBytes, CopiesExactlyCountBytesBetweenThePositions) {
    const std::size_t source_size = 3 * 1024 * 1024 + 5;
    // The same size and seed as in copied, so these are the bytes the source file holds.
    const Bytes source = test::pattern(source_size, 3);
    // Zero must leave the destination alone, and 4096 and 4097 lie on either side of a block edge.
    // The largest count runs from offset 1 to the exact end of the source: 1 + 3145732 = 3145733.
    for (const std::int64_t count : {0, 1, 4096, 4097, 10000, 3 * 1024 * 1024 + 4}) {
        platform::Status status;
        const Bytes result = copied(source_size, count, status);
        Bytes expected{9, 9};
        expected.insert(expected.end(), source.begin() + 1, source.begin() + 1 + count);
        EXPECT_TRUE(status.ok()) << count << " " << status.reason();
        EXPECT_EQ(result, expected) << count;
    }
}

TEST(CopyBytes, ShortSourceIsTold) {
    platform::Status status;
    (void)copied(5000, 6000, status);
    // From offset 1 a source of 5000 bytes has 4999 left, 1001 fewer than asked, and that must be
    // reported as a short read and not as success.
    EXPECT_EQ(status.problem(), platform::Problem::short_read);
}

// The last guard of both programs: what escapes a run is said and has a status of its own.
TEST(LastGuard, AnEscapingExceptionIsAnInternalError) {
    ::testing::internal::CaptureStdout();
    const int status =
        run_guarded([]() -> int { throw std::runtime_error("a field went missing"); });
    // GoogleTest reads what was captured back as text, line breaks as "\n".
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "internal error: a field went missing\n");
    EXPECT_EQ(status, internal_error_status);
    EXPECT_EQ(run_guarded([] { return 3; }), 3);
}

} // namespace
} // namespace cdrm
