// Crash and I/O-error sweeps of the real executable. strace stops the tool at the
// N-th call of one kind that changes a file (killing it there, before the call
// takes effect, or failing the call with ENOSPC), for N = 1, 2, 3, ... until a
// run gets through untouched. After every such run one reversal must bring back
// the original archive exactly, size included, and leave no log in Tools.
#include "fixture/sample_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace cdrm::test {
namespace {

const char* const mutating_calls[] = {"write",     "pwrite64", "writev",          "ftruncate",
                                      "fsync",     "unlink",   "unlinkat",        "rename",
                                      "renameat2", "link",     "copy_file_range", "openat"};

enum class Fault { kill, no_space };

struct Figures {
    int runs = 0;
    int faulted = 0;
};

Figures& figures(const std::string& sweep) {
    static std::map<std::string, Figures> all;
    return all[sweep];
}

sample::Options small_game() {
    sample::Options options;
    options.entries = 24;
    options.shared_locators = 4;
    options.block_size = 3000;
    return options;
}

// A small sample game; a re-patch finds its asset log beside the asset.
struct Game : SampleFolder {
    Game() : SampleFolder(small_game()) {}
    std::string asset_log() const { return dir.file("mods\\4.log"); }
};

struct Traced {
    ToolRun run;
    bool injected = false;
    std::string injected_line;
};

Traced run_with_fault(const std::vector<std::string>& arguments, const std::string& directory,
                      const std::string& call, int n, Fault fault) {
    static const TempDir traces;
    const std::string trace = native_separators(traces.file("trace"));
    std::vector<std::string> strace_arguments{
        "-f",
        "-o",
        trace,
        "-e",
        "trace=" + call,
        "-e",
        "inject=" + call + (fault == Fault::kill ? ":signal=KILL" : ":error=ENOSPC") +
            ":when=" + std::to_string(n),
        tool_path()};
    strace_arguments.insert(strace_arguments.end(), arguments.begin(), arguments.end());
    Traced traced;
    traced.run = run_captured("/usr/bin/strace", strace_arguments, directory);
    const std::string text = read_text(trace);
    if (fault == Fault::kill) {
        traced.injected = text.find("killed by SIGKILL") != std::string::npos;
    } else {
        const std::size_t at = text.find("(INJECTED)");
        traced.injected = at != std::string::npos;
        if (traced.injected) {
            const std::size_t start = text.rfind('\n', at) + 1;
            traced.injected_line = text.substr(start, at - start);
        }
    }
    return traced;
}

// After an interrupted patch one reversal gives back the original archive,
// size included, and leaves no log.
void expect_restorable(const Game& game, const std::string& context) {
    const ToolRun reversal = game.reverse();
    EXPECT_EQ(read_file(game.files.archive), game.original) << context << "\n" << reversal.output;
    EXPECT_TRUE(game.logs().empty()) << context << "\n" << reversal.output;
}

// A failed call that wrote game data or the log must be told, unless the C
// library absorbed it by writing again (then the run is a whole one).
void expect_failure_told(const Traced& traced, const Game& game, const std::string& whole_run,
                         const std::string& context) {
    const std::string& line = traced.injected_line;
    const bool data_write =
        line.find("write(") != std::string::npos && line.find("write(1,") == std::string::npos;
    const std::string& out = traced.run.output;
    if (data_write && game.generic(out) != whole_run) {
        EXPECT_TRUE(out.find("Cannot") != std::string::npos ||
                    out.find("could not") != std::string::npos ||
                    out.find("failed") != std::string::npos)
            << context << " " << line << "\n"
            << out;
    }
}

using Prepare = std::function<void(Game&)>;
using Check = std::function<void(const Game&, const Traced&, const std::string&)>;

void sweep(const std::string& name, Fault fault, const Prepare& prepare, bool reversal,
           const Check& check) {
    Figures& counted = figures(name);
    std::string whole_run;
    {
        Game game;
        prepare(game);
        whole_run = game.generic(reversal ? game.reverse().output : game.patch().output);
    }
    for (const char* call : mutating_calls) {
        for (int n = 1; n < 2000; ++n) {
            Game game;
            prepare(game);
            const std::vector<std::string> arguments =
                reversal ? game.reversal_arguments() : game.patch_arguments();
            const Traced traced = run_with_fault(
                arguments, reversal ? game.files.game : game.dir.path(), call, n, fault);
            ++counted.runs;
            if (!traced.injected) {
                break;
            }
            ++counted.faulted;
            const std::string context = name + " at " + call + " #" + std::to_string(n);
            if (fault == Fault::no_space) {
                EXPECT_NE(traced.run.exit_status, 2) << context;
                expect_failure_told(traced, game, whole_run, context);
            }
            check(game, traced, context);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
    std::printf("[ figures  ] %s: %d runs, %d with a fault, each restorable\n", name.c_str(),
                counted.runs, counted.faulted);
}

void nothing(Game&) {}

// The asset log is a patch log of the same section, kept from an earlier patch.
void with_asset_log(Game& game) {
    game.patch();
    copy_file_for_test(game.log_path(), game.asset_log());
    game.reverse();
    ASSERT_EQ(read_file(game.files.archive), game.original);
}

void patched(Game& game) {
    ASSERT_NE(game.patch().output, "");
}

void check_patch(const Game& game, const Traced&, const std::string& context) {
    expect_restorable(game, context);
}

void check_reversal(const Game& game, const Traced&, const std::string& context) {
    // Run again, untouched: it must still end at the original bytes.
    expect_restorable(game, context);
}

TEST(CrashSweep, PatchWithAdditionalAssetPass) {
    sweep("crash: patch", Fault::kill, nothing, false, check_patch);
}
TEST(CrashSweep, LogGuidedRepatch) {
    sweep("crash: re-patch", Fault::kill, with_asset_log, false, check_patch);
}
TEST(CrashSweep, InterruptedReversalRunAgain) {
    sweep("crash: reversal", Fault::kill, patched, true, check_reversal);
}
TEST(NoSpaceSweep, PatchWithAdditionalAssetPass) {
    sweep("ENOSPC: patch", Fault::no_space, nothing, false, check_patch);
}
TEST(NoSpaceSweep, LogGuidedRepatch) {
    sweep("ENOSPC: re-patch", Fault::no_space, with_asset_log, false, check_patch);
}
TEST(NoSpaceSweep, FailedReversalRunAgain) {
    sweep("ENOSPC: reversal", Fault::no_space, patched, true, check_reversal);
}

} // namespace
} // namespace cdrm::test
