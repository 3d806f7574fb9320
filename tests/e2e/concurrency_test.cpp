// Two runs on one game started a few milliseconds apart: patch against patch,
// patch against reversal, reversal against reversal. Whichever gets the game
// first works alone; the other stops at once or runs after it. Then one
// reversal must bring back the original archive exactly, and leave no log.
#include "fixture/sample_folder.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace cdrm::test {
namespace {

sample::Options busy_game() {
    sample::Options options;
    // Long enough that two runs overlap: hundreds of records to log and write.
    options.entries = windows_build() ? 400 : 3000;
    options.shared_locators = windows_build() ? 60 : 400;
    options.block_size = 1 << 16;
    return options;
}

struct Game : SampleFolder {
    Game() : SampleFolder(busy_game()) {}
};

struct Pair {
    const char* name;
    bool first_is_patch;
    bool second_is_patch;
    int patched_before; ///< patches made before the two start
};

const Pair pairs[] = {
    {"patch against patch", true, true, 0},
    {"patch against reversal", true, false, 0},
    {"reversal against patch", false, true, 1},
    {"reversal against reversal", false, false, 2},
};

int lock_messages = 0;

// The second of two patches brings a block of its own: the same block again
// would be refused as the same patch once the first is in place.
std::vector<std::string> second_patch_arguments(const Game& game) {
    std::vector<std::string> arguments = game.patch_arguments();
    const std::string block = arguments[4] + ".second";
    Bytes bytes = read_file(arguments[4]);
    bytes.back() ^= 0x5a;
    write_file(block, bytes);
    arguments[4] = block;
    return arguments;
}

platform::StartedProgram start(const Game& game, bool patch, const std::string& out,
                               bool second_patch = false) {
    return platform::start_program(
        tool_path(),
        !patch         ? game.reversal_arguments()
        : second_patch ? second_patch_arguments(game)
                       : game.patch_arguments(),
        {patch ? game.dir.path() : game.files.game, out, out + ".err", {}});
}

std::string leftover_lock(const Game& game) {
    return game.files.game + "\\Tools\\cdrm_injector.lock";
}

// Starts the pair `gap` apart, on a game with a lock file that a power cut left
// when `leftover_lock`, then checks that one reversal gives back the original
// archive and leaves no log; true when the game came out whole.
bool run_pair(const Pair& pair, std::chrono::milliseconds gap, bool leftover_lock_file) {
    Game game;
    for (int i = 0; i < pair.patched_before; ++i) {
        EXPECT_NE(run_tool(game.patch_arguments(), game.dir.path()).output.find("Patching"),
                  std::string::npos);
    }
    if (leftover_lock_file) {
        write_text(leftover_lock(game), "");
    }
    const std::string first_out = game.dir.file("first.out");
    const std::string second_out = game.dir.file("second.out");
    platform::StartedProgram first = start(game, pair.first_is_patch, first_out);
    std::this_thread::sleep_for(gap);
    platform::StartedProgram second =
        start(game, pair.second_is_patch, second_out, pair.first_is_patch);
    const platform::ProgramOutcome first_end = first.wait();
    const platform::ProgramOutcome second_end = second.wait();
    EXPECT_EQ(first_end.kind, platform::ProgramOutcome::Kind::exited);
    EXPECT_EQ(second_end.kind, platform::ProgramOutcome::Kind::exited);
    const std::string outputs = read_text(first_out) + "\n----\n" + read_text(second_out);
    if (outputs.find("Another run of the tool is working") != std::string::npos) {
        ++lock_messages;
    }
    // Each run worked alone, or met the other's lock: status 4, nothing changed.
    const std::pair<std::string, platform::ProgramOutcome> ends[] = {{first_out, first_end},
                                                                     {second_out, second_end}};
    for (const auto& [out, end] : ends) {
        const bool met =
            read_text(out).find("Another run of the tool is working") != std::string::npos;
        EXPECT_EQ(end.status, met ? 4u : 0u) << pair.name << "\n" << outputs;
    }

    const ToolRun reversal = game.reverse();
    const std::string context = std::string(pair.name) + ", gap " + std::to_string(gap.count()) +
                                " ms\n" + outputs + "\n----\n" + reversal.output;
    EXPECT_EQ(read_file(game.files.archive), game.original) << context;
    EXPECT_TRUE(game.logs().empty()) << context;
    // On Windows the lock is a file that its run deletes; on POSIX it is on the
    // folder, and a file of that name is nobody's.
    EXPECT_EQ(path_exists(leftover_lock(game)), leftover_lock_file && !windows_build()) << context;
    return !::testing::Test::HasFailure();
}

TEST(Concurrency, TwoRunsMillisecondsApartLeaveAnUndoableGame) {
    const int trials = windows_build() ? 3 : 12;
    for (const Pair& pair : pairs) {
        for (int trial = 0; trial < trials; ++trial) {
            // Gaps of 0 to 11 ms: each of the two may come first.
            if (!run_pair(pair, std::chrono::milliseconds(trial % 12), false)) {
                return;
            }
        }
    }
    std::printf("[ figures  ] concurrency: %d pairs of runs, %d met the other's lock\n",
                trials * static_cast<int>(std::size(pairs)), lock_messages);
}

// A lock file that a power cut left in Tools lets no two runs in at once: the
// first takes it over, the other stops or runs after it, and none is left.
TEST(Concurrency, TwoRunsWithALeftoverLockFile) {
    const int trials = windows_build() ? 2 : 6;
    for (const Pair& pair : {pairs[0], pairs[1]}) {
        for (int trial = 0; trial < trials; ++trial) {
            if (!run_pair(pair, std::chrono::milliseconds(trial % 4), true)) {
                return;
            }
        }
    }
}

} // namespace
} // namespace cdrm::test
