/*
 * Starts the make_sample program that lies beside the running test with each of its help requests
 * and checks the exit status, the printed usage and that no folder was made.
 */
#include "fixture/fixture.h"
#include "fixture/run_tool.h"
#include "platform/process.h"

#include <gtest/gtest.h>

namespace cdrm::test {
namespace {

std::string make_sample_path() {
    const std::string self = platform::executable_path();
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the bare file name
    // remains.
    return self.substr(0, self.find_last_of("\\/") + 1) + CDRM_MAKE_SAMPLE_FILE_NAME;
}

TEST(MakeSample, HelpRequestsShowTheUsageAndMakeNothing) {
    const std::string usage =
        "usage: make_sample <folder> [--entries N] [--archive-size BYTES] [--block-size BYTES]\n"
        "                   [--max-sections N] [--targets N] [--shared N] [--seed N]\n"
        "Writes a synthetic game below <folder>: game/ with an archive and its Tools folder,\n"
        "mods/ with a source DRM, an asset and its compressed block. Prints the paths it wrote\n"
        "and the section number to replace.\n";
    for (const char* request : {"--help", "-h", "/?"}) {
        TempDir dir;
        const ToolRun run = run_captured(make_sample_path(), {request}, dir.path());
        EXPECT_EQ(run.exit_status, 0) << request;
        EXPECT_EQ(run.output, native_lines(usage)) << request;
        EXPECT_EQ(run.errors, "") << request;
        // A request mistaken for the folder argument would show up here as a path of that name.
        EXPECT_FALSE(path_exists(dir.file(request))) << request;
    }
}

} // namespace
} // namespace cdrm::test
