// Fault sweeps through the tool's own fault points, in every build: the N-th
// operation that changes a file fails as a full disk would, or the process ends
// just before it, or the power goes just before it (each file losing whatever
// was not synced, alone or with the others), or the N-th call that waits out
// other programs' holds finds its file held a few times, for N = 1, 2, 3, ...
// until a run gets through untouched. After every such run one reversal must bring back the
// original archive exactly, size included, and leave no log in Tools.
#include "fixture/sample_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>

namespace cdrm::test {
namespace {

struct Figures {
    int runs = 0;
    int faulted = 0;
};

std::map<std::string, Figures>& all_figures() {
    static std::map<std::string, Figures> figures;
    return figures;
}

sample::Options small_game() {
    sample::Options options;
    options.entries = 16;
    options.shared_locators = 3;
    options.block_size = 3000;
    return options;
}

// A small sample game, with a copy of the tool with fault points and the real
// compressor in a folder of their own.
struct Game : SampleFolder {
    std::string tool_folder = dir.file("tool");

    Game() : SampleFolder(small_game()) {
        make_directory(tool_folder);
        copy_file_for_test(faulty_tool_path(), faulty_tool());
        copy_file_for_test(compressor_path(), tool_folder + "\\CDRM.exe");
    }
    std::string faulty_tool() const {
        return tool_folder + "\\" +
               faulty_tool_path().substr(faulty_tool_path().find_last_of("\\/") + 1);
    }
};

struct Scenario {
    const char* name;
    std::function<void(Game&)> prepare;
    /// The faulted run: arguments and the folder it runs in.
    std::function<std::pair<std::vector<std::string>, std::string>(const Game&)> command;
};

// The asset log is a patch log of the same section, kept from an earlier patch.
void with_asset_log(Game& game) {
    game.patch();
    copy_file_for_test(game.log_path(), game.dir.file("mods\\4.log"));
    game.reverse();
    ASSERT_EQ(read_file(game.files.archive), game.original);
}

void with_name_file(Game& game) {
    const std::string asset = game.files.asset;
    write_text(game.dir.file("mods\\list.txt"), asset.substr(asset.find_last_of("\\/") + 1));
}

void patched(Game& game) {
    ASSERT_NE(game.patch().output.find("Patching all CDRM reference"), std::string::npos);
}

const Scenario scenarios[] = {
    {"patch", [](Game&) {},
     [](const Game& g) { return std::make_pair(g.patch_arguments(g.files.asset), g.dir.path()); }},
    {"re-patch", with_asset_log,
     [](const Game& g) { return std::make_pair(g.patch_arguments(g.files.asset), g.dir.path()); }},
    {"name file", with_name_file,
     [](const Game& g) {
         return std::make_pair(g.patch_arguments(g.dir.file("mods\\list.txt")), g.dir.path());
     }},
    {"reversal", patched,
     [](const Game& g) {
         return std::make_pair(std::vector<std::string>{g.files.game, "tiger_patch.log"},
                               g.files.game);
     }},
};

bool fault_happened(const ToolRun& run) {
    return run.errors.find("fault:") != std::string::npos;
}

// After any fault, one reversal ends at the original archive with no log left.
void expect_one_reversal_restores(const Game& game, const std::string& context) {
    const ToolRun reversal = game.reverse();
    const std::string told = context + "\nreversal, exit status " +
                             std::to_string(reversal.exit_status) + ":\n" + reversal.output +
                             reversal.errors;
    EXPECT_EQ(read_file(game.files.archive), game.original) << told;
    EXPECT_TRUE(game.logs().empty()) << told;
}

// Runs `scenario` with the fault `mode` at N = 1, 2, ... until a run meets none.
void sweep(const Scenario& scenario, const std::string& mode) {
    Figures& figures = all_figures()[std::string(scenario.name) + ", " + mode];
    std::string whole_run;
    {
        Game game;
        scenario.prepare(game);
        const auto [arguments, folder] = scenario.command(game);
        whole_run = game.generic(run_tool_at(game.faulty_tool(), arguments, folder).output);
    }
    for (int n = 1; n < 500; ++n) {
        Game game;
        scenario.prepare(game);
        const auto [arguments, folder] = scenario.command(game);
        // "cut:MASK" becomes "cut:N:MASK", the others "MODE:N".
        const std::size_t colon = mode.find(':');
        const std::string fault =
            colon == std::string::npos
                ? mode + ":" + std::to_string(n)
                : mode.substr(0, colon) + ":" + std::to_string(n) + mode.substr(colon);
        const Snapshot before = snapshot(game.files.game);
        const ToolRun run =
            run_captured(game.faulty_tool(), arguments, folder, {"CDRM_FAULT=" + fault});
        ++figures.runs;
        if (!fault_happened(run)) {
            EXPECT_EQ(game.generic(run.output), whole_run) << fault;
            break;
        }
        ++figures.faulted;
        const std::string context =
            std::string(scenario.name) + " with " + fault + "\n" + run.errors + run.output;
        if (mode == "held") {
            // A hold that ends after a few tries is waited out: the run is the whole run.
            EXPECT_EQ(run.exit_status, 0) << context;
            EXPECT_EQ(game.generic(run.output), whole_run) << context;
        }
        if (mode == "error") {
            // A failed write, sync, move or removal is told, unless it changed
            // nothing; a run that says it changed nothing did not.
            EXPECT_NE(run.exit_status, 2) << context;
            if (run.exit_status == 1) {
                EXPECT_EQ(snapshot(game.files.game), before) << context;
            }
            if (game.generic(run.output) != whole_run) {
                EXPECT_TRUE(run.output.find("Cannot") != std::string::npos ||
                            run.output.find("cannot") != std::string::npos ||
                            run.output.find("could not") != std::string::npos ||
                            run.output.find("failed") != std::string::npos)
                    << context;
            }
        }
        expect_one_reversal_restores(game, context);
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// GoogleTest shows a parameter in its listings and failures: the scenario's
// name, not the address it has in this run.
void PrintTo(const Scenario* scenario, std::ostream* out) {
    *out << scenario->name;
}

class FaultSweep : public ::testing::TestWithParam<const Scenario*> {};

TEST_P(FaultSweep, FullDiskAtEveryWrite) {
    sweep(*GetParam(), "error");
}

TEST_P(FaultSweep, KillBeforeEveryWrite) {
    sweep(*GetParam(), "kill");
}

// Every open, creation, move, removal and lock finds its file held by another
// program for its first three tries, one call after the other.
TEST_P(FaultSweep, BriefHoldAtEveryRetriedCall) {
    sweep(*GetParam(), "held");
}

// The power goes: first for every file at once, then for each file alone while
// the others keep what they were given.
TEST_P(FaultSweep, PowerCutBeforeEveryWrite) {
    for (const char* mask : {"0xff", "0x1", "0x2", "0x4"}) {
        sweep(*GetParam(), std::string("cut:") + mask);
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep,
                         ::testing::Values(&scenarios[0], &scenarios[1], &scenarios[2],
                                           &scenarios[3]),
                         [](const ::testing::TestParamInfo<const Scenario*>& param) {
                             std::string name = param.param->name;
                             for (char& c : name) {
                                 if (c == ' ' || c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

class FiguresPrinter : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        for (const auto& [name, figures] : all_figures()) {
            std::printf("[ figures  ] fault sweep: %s: %d runs, %d with a fault, each restored\n",
                        name.c_str(), figures.runs, figures.faulted);
        }
    }
};

const bool printer_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FiguresPrinter);
    return true;
}();

} // namespace
} // namespace cdrm::test
