#include "fixture/fixture.h"
#include "fixture/run_tool.h"

#include <gtest/gtest.h>

namespace cdrm::test {
namespace {

std::string usage_text(const std::string& name) {
    return "Version 1.1\n"
           "QUILN CDRM injector: Appends new cdrm(mesh/texture) to bigfile.updateX.000.000.tiger "
           "and patches all affected drm sections\n"
           " To patch an asset:  " +
           name +
           "  tiger_file_dir drm_file_path section_no asset_file_path cdrm_file_path "
           "<bigfile.updateX.000.000.tiger>\n"
           " To remove patch  :  " +
           name + "  tiger_file_dir tiger_patch.log\n";
}

TEST(CommandLine, WrongArgumentCountsShowVersionAndUsage) {
    TempDir dir;
    for (const std::size_t count : {0u, 1u, 3u, 4u, 5u, 8u, 9u}) {
        std::vector<std::string> arguments;
        for (std::size_t i = 0; i < count; ++i) {
            arguments.push_back(dir.file("arg" + std::to_string(i)));
        }
        const ToolRun run = run_tool(arguments, dir.path());
        EXPECT_EQ(run.exit_status, 0) << count;
        EXPECT_EQ(run.output, native_lines(usage_text(tool_path()))) << count;
        EXPECT_TRUE(snapshot(dir.path()).empty()) << count;
        if (!windows_build()) {
            EXPECT_EQ(run.errors, "") << count;
        }
    }
}

TEST(CommandLine, TwoArgumentsRunTheReversalWhateverTheSecondSays) {
    TempDir dir;
    const ToolRun run = run_tool({dir.path(), dir.file("no such file.log")}, dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output,
              native_lines("No patch log was found in " + native_separators(dir.file("Tools")) +
                           ", so there is nothing to undo\n"));
    EXPECT_TRUE(snapshot(dir.path()).empty());
}

} // namespace
} // namespace cdrm::test
