// CDRM.exe as the injector and a user at a console run it.
#include "fixture/fixture.h"
#include "fixture/run_tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cdrm::test {
namespace {

// Bytes of input that one chunk of a block covers, 256 KiB; the header's chunk count is checked
// against it.
constexpr std::size_t chunk = 262144;

// Going through char8_t marks the bytes as UTF-8; a path built from a plain std::string would be
// read in the active code page on Windows.
std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Every entry's name, special files and links included, which snapshot() passes over.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    // Not recursive, and it yields a link under its own name without following it, so a dangling
    // link is listed as well.
    for (const auto& entry : std::filesystem::directory_iterator(fs_path(folder))) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace(name.begin(), name.end());
    }
    return names;
}

// Entries made with the system's own separator, since std::filesystem does not
// read the backslashes of TempDir::file on POSIX.
std::string native_file(const TempDir& dir, const std::string& name) {
    return (fs_path(dir.path()) / name).string();
}

// Gives false on Windows, so a case that needs a FIFO must be marked posix_only.
[[nodiscard]] bool make_fifo(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// A refusal means a failing status, nothing on standard output and a message that starts with
// "CDRM: ".
void expect_refusal(const ToolRun& run, const std::string& what) {
    EXPECT_NE(run.exit_status, 0) << what;
    EXPECT_EQ(run.output, "") << what;
    // Wine may add lines of its own to the error stream.
    if (windows_build()) {
        EXPECT_NE(run.errors.find("CDRM: "), std::string::npos) << what << ": " << run.errors;
    } else {
        EXPECT_EQ(run.errors.rfind("CDRM: ", 0), 0u) << what << ": " << run.errors;
        // The first line break must be the last character, so the message is exactly one line. An
        // empty stream would make both sides npos, but the prefix check above already fails on it.
        EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << what << ": " << run.errors;
    }
}

// The sizes sit on the chunk borders: no data, one byte, exactly one chunk, one byte more, and
// four full chunks with a partial fifth.
TEST(Compressor, BlocksHoldTheirDataAndUnpackToIt) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, chunk, chunk + 1, 4 * chunk + 12345}) {
        TempDir dir;
        const Bytes data = pattern(size, 3);
        const std::string input = dir.file("asset.drm");
        write_file(input, data);

        const ToolRun packed = run_captured(compressor_path(), {input});
        EXPECT_EQ(packed.exit_status, 0) << size << ": " << packed.errors;
        EXPECT_EQ(packed.output, "") << size;
        const Bytes block = read_file(input);
        // Stops the test here if the block is shorter than its 16-byte header, since the reads
        // below would run past its end.
        ASSERT_GE(block.size(), 16u) << size;
        EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "CDRM") << size;
        EXPECT_EQ(get_u32(block, 4), 1u) << size;
        // Rounds up: 262145 bytes need 2 chunks, 262144 need 1, and an empty input has 0.
        EXPECT_EQ(get_u32(block, 8), (size + chunk - 1) / chunk) << size;
        EXPECT_EQ(get_u32(block, 12), size) << size;
        EXPECT_EQ(block.size() % 16, 0u) << size;

        // Packing has replaced the input with its block, so the same path is now what gets
        // unpacked, into a new file.
        const ToolRun unpacked =
            run_captured(compressor_path(), {"--unpack", input, dir.file("unpacked")});
        EXPECT_EQ(unpacked.exit_status, 0) << size << ": " << unpacked.errors;
        EXPECT_EQ(read_file(dir.file("unpacked")), data) << size;
        // Finds working files left behind by either run.
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"asset.drm", "unpacked"})) << size;
    }
}

// The block is made under a free name beside the input; names already taken
// are left alone, and a link there is not followed.
TEST(Compressor, PassesOverTakenNamesForItsBlock) {
    TempDir dir;
    const Bytes data = pattern(chunk + 100, 5);
    write_file(dir.file("asset.drm"), data);
    write_text(dir.file("asset.drm.cdrm-part"), "someone else's");
    std::set<std::string> expected = {"asset.drm", "asset.drm.cdrm-part", "unpacked"};
    if (!windows_build()) {
        // The link's target does not exist. A check that follows links would take the name for
        // free, and writing through it would create "victim", which the expected names do not
        // contain.
        std::filesystem::create_symlink("victim", native_file(dir, "asset.drm.cdrm-part1"));
        expected.insert("asset.drm.cdrm-part1");
    }

    const ToolRun packed = run_captured(compressor_path(), {dir.file("asset.drm")});
    EXPECT_EQ(packed.exit_status, 0) << packed.errors;
    EXPECT_EQ(read_text(dir.file("asset.drm.cdrm-part")), "someone else's");
    EXPECT_EQ(
        run_captured(compressor_path(), {"--unpack", dir.file("asset.drm"), dir.file("unpacked")})
            .exit_status,
        0);
    EXPECT_EQ(read_file(dir.file("unpacked")), data);
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(Compressor, RefusesWhatItCannotDoAndLeavesTheFolderAsItWas) {
    // An empty block by hand: magic, version 1, no chunk, no data.
    const Bytes empty_block = {'C', 'D', 'R', 'M', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make;
        std::function<std::vector<std::string>(const TempDir&)> arguments;
        bool posix_only = false;
    };
    const auto input = [](const TempDir& dir) { return std::vector{dir.file("input")}; };
    const Case cases[] = {
        {"a missing input", [](const TempDir&) {}, input},
        {"a directory as input", [](const TempDir& dir) { make_directory(dir.file("input")); },
         input},
        {"a FIFO as input",
         [](const TempDir& dir) { ASSERT_TRUE(make_fifo(native_file(dir, "input"))); }, input,
         true},
        {"no argument", [](const TempDir&) {},
         [](const TempDir&) { return std::vector<std::string>{}; }},
        {"a file name that looks like an option",
         [](const TempDir& dir) { write_file(dir.file("--input"), pattern(10, 1)); },
         [](const TempDir&) { return std::vector<std::string>{"--input"}; }},
        {"unpacking what is no block",
         [](const TempDir& dir) { write_file(dir.file("input"), pattern(100, 1)); },
         [](const TempDir& dir) {
             return std::vector{std::string("--unpack"), dir.file("input"), dir.file("output")};
         }},
        {"unpacking over an existing file",
         [&](const TempDir& dir) {
             // A valid block, so the taken output name is the only reason left to refuse; the
             // comparison of snapshots then shows that "keep" survived.
             write_file(dir.file("input"), empty_block);
             write_text(dir.file("output"), "keep");
         },
         [](const TempDir& dir) {
             return std::vector{std::string("--unpack"), dir.file("input"), dir.file("output")};
         }},
    };
    for (const Case& c : cases) {
        if (c.posix_only && windows_build()) {
            continue;
        }
        TempDir dir;
        c.make(dir);
        // Both views are needed: the names cover FIFOs and links, which the snapshot passes over,
        // and the snapshot covers the contents of files.
        const std::set<std::string> names = names_in(dir.path());
        const Snapshot files = snapshot(dir.path());

        // The case's folder is the working folder because "--input" is passed as a bare name: the
        // file does exist there, and the refusal must come from how its name looks.
        expect_refusal(run_captured(compressor_path(), c.arguments(dir), dir.path()), c.name);
        EXPECT_EQ(names_in(dir.path()), names) << c.name;
        EXPECT_EQ(snapshot(dir.path()), files) << c.name;
    }
}

// The header keeps the data size in 32 bits, so 4 GiB is refused before anything is written.
TEST(Compressor, RefusesAnInputOfFourGibibytes) {
    TempDir dir;
    const std::string input = dir.file("huge.drm");
    // One more than the largest 32-bit value, 4294967295. The shift is done in 64 bits, as it
    // would overflow an int.
    constexpr std::int64_t size = std::int64_t{1} << 32;
    write_file(input, pattern(16, 1));
    try {
        // Extends a 16-byte file instead of writing 4 GiB; where the file system refuses that, the
        // test is skipped rather than failed.
        resize_for_test(input, size);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "the file system cannot make a sparse file of 4 GiB: " << error.what();
    }

    expect_refusal(run_captured(compressor_path(), {input}), "4 GiB");
    EXPECT_EQ(file_size_for_test(input), size);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"huge.drm"});
}

TEST(Compressor, HelpRequestsShowTheUsage) {
    // Asking for help succeeds and prints to standard output, unlike a run with no argument, which
    // is a refusal here.
    for (const char* request : {"/?", "-h", "--help"}) {
        TempDir dir;
        const ToolRun run = run_captured(compressor_path(), {request}, dir.path());
        EXPECT_EQ(run.exit_status, 0) << request;
        EXPECT_EQ(run.output,
                  native_lines("Usage: CDRM.exe <file>                     replace <file> with its "
                               "compressed block\n"
                               "       CDRM.exe --unpack <block> <output>  write the data a block "
                               "holds to <output>, a new file\n"
                               "       CDRM.exe --version                  print the version\n"))
            << request;
        EXPECT_EQ(run.errors, "") << request;
        EXPECT_TRUE(names_in(dir.path()).empty()) << request;
    }
}

TEST(Compressor, SaysItsVersion) {
    const ToolRun run = run_captured(compressor_path(), {"--version"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, native_lines("CDRM.exe 1.1\n"));
}

} // namespace
} // namespace cdrm::test
