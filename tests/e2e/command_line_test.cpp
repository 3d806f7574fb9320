#include "fixture/fixture.h"
#include "fixture/message_table.h"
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

// What follows the usage when the count was wrong.
std::string wrong_count(std::size_t count) {
    return "\nThe tool was given " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") +
           ", and takes 2 (to undo patches), 3 (to remove or forget one patch) or 6 or 7 (to "
           "patch); nothing was changed. Type one of the lines above with its arguments\n";
}

// What follows the usage when three arguments end in neither "only" nor "forget".
std::string third_argument_hint(const std::string& name) {
    return "\nA third argument after the log's name is only or forget: \"" + name +
           " tiger_file_dir tiger_patchN.log only\" removes that patch and keeps the newer ones, "
           "\"" +
           name +
           " tiger_file_dir tiger_patchN.log forget\" moves the log of a patch that a game "
           "update replaced to Tools/forgotten.\n";
}

TEST(CommandLine, WrongArgumentCountsShowVersionAndUsage) {
    TempDir dir;
    for (const std::size_t count : {0u, 1u, 3u, 4u, 5u, 8u, 9u}) {
        std::vector<std::string> arguments;
        for (std::size_t i = 0; i < count; ++i) {
            arguments.push_back(dir.file("arg" + std::to_string(i)));
        }
        const ToolRun run = run_tool(arguments, dir.path());
        // The usage asked for by no argument, else a wrong count.
        EXPECT_EQ(run.exit_status, count == 0 ? 0 : 2) << count;
        EXPECT_EQ(run.output,
                  native_lines(usage_text(tool_path()) + (count == 0 ? "" : wrong_count(count)) +
                               (count == 3 ? third_argument_hint(tool_path()) : "")))
            << count;
        EXPECT_TRUE(snapshot(dir.path()).empty()) << count;
        if (!windows_build()) {
            EXPECT_EQ(run.errors, "") << count;
        }
    }
}

TEST(CommandLine, HelpRequestsShowVersionAndUsage) {
    TempDir dir;
    for (const char* request : {"/?", "-h", "--help"}) {
        const ToolRun run = run_tool({request}, dir.path());
        EXPECT_EQ(run.exit_status, 0) << request;
        EXPECT_EQ(run.output, native_lines(usage_text(tool_path()))) << request;
        EXPECT_EQ(run.errors, "") << request;
        EXPECT_TRUE(snapshot(dir.path()).empty()) << request;
    }
}

// What Windows makes of "D:\My Game\" followed by more arguments: the \" is a
// quote, and everything up to the next quote joins the folder.
TEST(CommandLine, ArgumentsRunTogetherByAQuoteGetAHint) {
    const std::string hint =
        "A quoted folder must not end in a backslash: in \"D:\\My Game\\\" the \\\" is read as "
        "a quote, and the arguments after it are glued onto the folder. Write \"D:\\My Game\" "
        "instead.\n";
    const struct Case {
        std::vector<std::string> arguments;
        int shown; ///< the argument the hint names, counted from 1
    } cases[] = {
        {{"D:\\My Game\" tiger_patch.log"}, 1},
        {{"D:\\My Game\""}, 1},
        {{"D:\\game", "C:\\mods\\src.drm", "3 \"C:\\mods\\a b.drm\""}, 3},
        {{"D:\\My Game\" C:\\mods\\src.drm 3 C:\\mods\\a.drm C:\\mods\\a.cdrm D:\\My",
          "Game\\bigfile.000.tiger", "1"},
         1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const ToolRun run = run_tool(c.arguments, dir.path());
        const std::string shown = c.arguments[static_cast<std::size_t>(c.shown - 1)];
        EXPECT_EQ(run.exit_status, 2) << shown;
        EXPECT_EQ(run.output,
                  native_lines(usage_text(tool_path()) + wrong_count(c.arguments.size()) +
                               "\nArgument " + std::to_string(c.shown) + " arrived as: " + shown +
                               "\n" + hint))
            << shown;
        EXPECT_TRUE(snapshot(dir.path()).empty()) << shown;
    }
}

// Glued arguments that land in a mode: the reversal cannot find the game folder,
// a patch stops at whatever the glued text names, and each says why.
TEST(CommandLine, ArgumentsRunTogetherGetAHintInEveryMode) {
    TempDir dir;
    const std::string glued = dir.file("My Game\" C:\\mods\\src.drm 3");
    const std::vector<std::string> cases[] = {
        {glued, "tiger_patch.log"},
        {dir.file("game"), dir.file("src.drm"), "3", dir.file("a.drm"), glued,
         dir.file("bigfile.000.tiger")},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const ToolRun run = run_tool(arguments, dir.path());
        const std::size_t at = arguments[0] == glued ? 1 : 5;
        EXPECT_EQ(run.exit_status, 1) << arguments.size();
        EXPECT_TRUE(holds_message(replaced(run.output, "\r\n", "\n"),
                                  message_text("note.run_together", {{"number", std::to_string(at)},
                                                                     {"argument", glued}})))
            << run.output;
        EXPECT_TRUE(snapshot(dir.path()).empty());
    }
}

// Text that does not look like a log's name keeps its old meaning, undo all,
// as scripts pass anything there.
TEST(CommandLine, TwoArgumentsRunTheReversalWhateverTheSecondSays) {
    TempDir dir;
    make_directory(dir.file("Tools"));
    const ToolRun run = run_tool({dir.path(), dir.file("all of them")}, dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output,
              native_lines("No patch log was found in " + native_separators(dir.file("Tools")) +
                           ", so there is nothing to undo\n"));
    EXPECT_TRUE(snapshot(dir.path()).empty());
}

} // namespace
} // namespace cdrm::test
