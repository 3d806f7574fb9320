// What release 1.1 does with the states that removing one patch alone can
// leave (whole, stopped at any operation, cut by a power cut, with a patch made
// over it, or with the newer patches undone by 1.1 itself). To 1.1 a removed
// patch is a partly undone one; its reversal must bring back every original
// byte, or keep logs and change nothing this version cannot finish: after it,
// one reversal of this version restores every original. 1.1's inspector must
// read each state, and promise a full restore only where 1.1's reversal gives one.
//
// Release 1.1 is built from this clone (tag v1.1, or its commit) by the build.
#include "fixture/sample_archives.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cdrm::test {
namespace {

using Json = nlohmann::json;

// The release's programs, or why there are none.
struct Release {
    std::string tool;
    std::string inspector;
    std::string why_not;
};

Release release_1_1() {
    const std::string dir = CDRM_RELEASE_1_1_DIR;
    Release release;
    if (path_exists(dir + "/skip.txt")) {
        release.why_not = read_text(dir + "/skip.txt");
        return release;
    }
    release.tool = dir + "/build/bin/cdrm_injector";
    release.inspector = dir + "/build/bin/cdrm_inspect";
    if (!path_exists(release.tool) || !path_exists(release.inspector)) {
        release.why_not = "release 1.1 was not built in " + dir;
    }
    return release;
}

struct Game : SampleArchives {
    explicit Game(std::size_t count = 1) : SampleArchives(small_game(), count) {
        make_directory(dir.file("tool"));
        faulty = dir.file("tool") + "/" +
                 faulty_tool_path().substr(faulty_tool_path().find_last_of("\\/") + 1);
        copy_file_for_test(faulty_tool_path(), faulty);
    }
    Game(const Game& model) : SampleArchives(model) {
        faulty = dir.file("tool") + "/" +
                 faulty_tool_path().substr(faulty_tool_path().find_last_of("\\/") + 1);
    }
    void patch_all(const std::vector<std::pair<std::size_t, const char*>>& patches) {
        for (const auto& [k, section] : patches) {
            ASSERT_EQ(patch(k, section).exit_status, 0);
        }
    }
    std::vector<std::string> only(int index) const {
        return {game(),
                index == 0 ? std::string("tiger_patch.log")
                           : "tiger_patch" + std::to_string(index) + ".log",
                "only"};
    }
    std::string faulty;
};

// One state, judged by 1.1: its inspector reads it, its reversal restores
// exactly or keeps; then this version's reversal restores whatever is left.
// True when 1.1 restored it alone.
bool expect_release_restores_or_keeps(const Release& release, const Game& state,
                                      const std::string& what) {
    const Game game(state);
    const ToolRun inspected =
        run_captured(release.inspector, {"logs", "--json", game.game()}, game.game());
    const Json document = Json::parse(inspected.output, nullptr, false);
    EXPECT_TRUE(document.is_object()) << what << "\n" << inspected.output << inspected.errors;
    if (!document.is_object()) {
        return false;
    }
    const bool promised = document["reversal"]["restores_every_log"].get<bool>();

    const ToolRun reversal =
        run_captured(release.tool, {game.game(), "tiger_patch.log"}, game.game());
    const std::string left = game.differences_from_original();
    if (left.empty()) {
        EXPECT_EQ(reversal.exit_status, 0) << what << "\n" << reversal.output;
    } else {
        // Kept: said so, and nothing lost that this version cannot finish.
        EXPECT_EQ(reversal.exit_status, 3) << what << "\n" << left << reversal.output;
        EXPECT_FALSE(promised) << what << "\n" << inspected.output;
        const ToolRun ours = game.reverse();
        EXPECT_EQ(game.differences_from_original(), "") << what << "\n1.1:\n"
                                                        << reversal.output << "\nthis version:\n"
                                                        << ours.output;
    }
    if (promised) {
        EXPECT_EQ(left, "") << what << "\n" << reversal.output;
    }
    return left.empty();
}

TEST(Release11, RestoresOrKeepsEveryStateARemovalLeaves) {
    const Release release = release_1_1();
    if (!release.why_not.empty()) {
        GTEST_SKIP() << release.why_not;
    }
    Game model;
    model.patch_all({{0, "4"}, {0, "2"}, {0, "1"}});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // Removed whole: to 1.1 the removed patch reads as partly undone.
    Game removed(model);
    ASSERT_EQ(run_tool(removed.only(1), removed.game()).exit_status, 0);
    {
        const ToolRun inspected =
            run_captured(release.inspector, {"logs", "--json", removed.game()}, removed.game());
        const Json document = Json::parse(inspected.output, nullptr, false);
        ASSERT_TRUE(document.is_object()) << inspected.output;
        EXPECT_EQ(document["logs"][1]["state"], "partly-undone") << inspected.output;
        EXPECT_TRUE(document["reversal"]["restores_every_log"].get<bool>()) << inspected.output;
    }
    expect_release_restores_or_keeps(release, removed, "removed");

    // 1.1 undoes the newer patch, and leaves the removed one the newest.
    Game newest(removed);
    ASSERT_EQ(
        run_captured(release.tool, {newest.game(), "tiger_patch2.log"}, newest.game()).exit_status,
        0);
    expect_release_restores_or_keeps(release, newest, "removed, the newer undone by 1.1");

    // A patch made over the removed one, rewriting the fields it gave back.
    Game over(model);
    ASSERT_EQ(run_tool(over.only(0), over.game()).exit_status, 0);
    over.patch_all({{0, "4"}});
    expect_release_restores_or_keeps(release, over, "a patch over the removed one");

    // The removal stopped before each of its operations, or cut by a power cut there.
    int states = 0;
    int restored = 0;
    for (const char* mode : {"kill", "cut"}) {
        for (int n = 1; n < 60; ++n) {
            Game stopped(model);
            std::string fault = std::string(mode) + ":" + std::to_string(n);
            if (std::string(mode) == "cut") {
                fault += ":0xff";
            }
            const ToolRun run = run_captured(stopped.faulty, stopped.only(0), stopped.game(),
                                             {"CDRM_FAULT=" + fault});
            if (run.errors.find("fault:") == std::string::npos) {
                break;
            }
            ++states;
            restored +=
                expect_release_restores_or_keeps(release, stopped, "removal with " + fault) ? 1 : 0;
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
    EXPECT_GT(states, 10);
    std::printf("[ figures  ] release 1.1 on %d stopped removals: %d restored by its reversal "
                "alone, the rest kept and restored by this version's\n",
                states, restored);
}

} // namespace
} // namespace cdrm::test
