// Fault sweeps through the tool's own fault points, in every build: the N-th
// operation that changes a file fails as a full disk would, or the process ends
// just before it, or the power goes just before it (each file losing whatever
// was not synced, alone or with the others), or the N-th call that waits out
// other programs' holds finds its file held a few times, for N = 1, 2, 3, ...
// until a run gets through untouched. The faulted run may be the first patch of
// a game, one in a chain of patches over one or two archives, a reversal of
// such a chain, the removal of one patch below newer ones, or the forget of a
// log that a game update left stale. After every such run one reversal must
// bring back every archive exactly, size included, and leave Tools as empty as
// it was before the first patch: no log, no half-made log. A removal or a
// forget that stopped is finished by the same command run again, to what the
// run without a fault left, and one reversal after that does the same.
#include "fixture/as_nobody.h"
#include "fixture/sample_archives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

namespace cdrm::test {
namespace {

struct Figures {
    int runs = 0;
    int faulted = 0;
    int empty_logs = 0; ///< faulted states with a zero-byte log in Tools
};

std::map<std::string, Figures>& all_figures() {
    static std::map<std::string, Figures> figures;
    return figures;
}

// Small sample archives, with a copy of the tool with fault points and the real
// compressor in a folder of their own, which each copy of the game copies too.
struct Game : SampleArchives {
    explicit Game(std::size_t count) : SampleArchives(small_game(), count) {
        make_directory(tool_folder());
        copy_file_for_test(faulty_tool_path(), faulty_tool());
        copy_file_for_test(compressor_path(), tool_folder() + "\\CDRM.exe");
    }
    Game(const Game& model) : SampleArchives(model) {}

    std::string tool_folder() const { return dir.file("tool"); }
    std::string faulty_tool() const {
        return tool_folder() + "\\" +
               faulty_tool_path().substr(faulty_tool_path().find_last_of("\\/") + 1);
    }
    ToolRun run_faulty(const std::vector<std::string>& arguments, const std::string& folder,
                       std::vector<std::string> environment, bool read_only_tools = false) const {
        if (!read_only_tools) {
            return run_captured(faulty_tool(), arguments, folder, environment);
        }
        give_to_nobody(dir.path());
        set_folder_writable(tools(), false);
        const ToolRun run = run_as_nobody(faulty_tool(), arguments, folder, environment);
        set_folder_writable(tools(), true);
        return run;
    }
};

struct Command {
    std::vector<std::string> arguments;
    std::string folder;
};

struct Scenario {
    const char* name;
    std::size_t archives; ///< in the game
    /// What happens to the game before the faulted run.
    std::function<void(Game&)> prepare;
    std::function<Command(const Game&)> command;
    /// The file system the fault points play, for runs on a drive whose moves
    /// cannot refuse a taken name ("fat"), and whose folder sync may do nothing
    /// ("fat-no-folder-sync"); null for any other drive.
    const char* file_system = nullptr;
    /// Set where the faulted run meets logs of earlier patches.
    bool chain = false;
    /// Set when the faulted run is a user's for whom Tools is read-only.
    bool read_only_tools = false;
    /// Set for a removal or a forget: run again, the same command finishes it.
    bool finishes = false;
    /// Set for a forget: its log is stale, so only the finished state is undone
    /// by a reversal, and Tools keeps the folder of forgotten logs.
    bool forgets = false;
    /// Cleared where the native build's sweep shows all there is: the same
    /// walk over more logs, with nothing of Windows' own (a run costs about
    /// 0.13 s under Wine).
    bool under_wine = true;
};

void patched(Game& game, std::size_t archive) {
    const ToolRun run = game.patch(archive);
    ASSERT_NE(run.output.find("Patching all CDRM reference"), std::string::npos) << run.output;
}

// The asset log is a patch log of the same section, kept from an earlier patch.
void with_asset_log(Game& game) {
    patched(game, 0);
    copy_file_for_test(game.tools() + "\\tiger_patch.log", game.asset_log(0));
    game.reverse();
    ASSERT_EQ(game.differences_from_original(), "");
}

void with_name_file(Game& game) {
    const std::string asset = game.archives[0].files.asset;
    write_text(game.dir.file("mods\\list.txt"), asset.substr(asset.find_last_of("\\/") + 1));
}

// Patches made before the faulted run, archive by archive.
std::function<void(Game&)> patches(std::vector<std::size_t> archives) {
    return [archives](Game& game) {
        for (const std::size_t archive : archives) {
            patched(game, archive);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    };
}

// The first log kept as the asset log, then the same mod again over the patch.
void repatch_over_patch(Game& game) {
    patched(game, 0);
    copy_file_for_test(game.tools() + "\\tiger_patch.log", game.asset_log(0));
}

// The whole run: what it says, and how many operations and files its fault points saw.
struct Counted {
    ToolRun run;
    int operations = 0;
    int files = 0;
};

// A run's output with the folder's path replaced, and the time a forgotten log's
// name carries, which differs from run to run.
std::string generic_output(const Game& game, const std::string& output) {
    // "2027-01-02T20-43-32Z": digits, with "-", "T" and "Z" at their places.
    const std::string shape = "dddd-dd-ddTdd-dd-ddZ";
    std::string text = game.generic(output);
    for (std::size_t at = 0; at + shape.size() <= text.size(); ++at) {
        bool time = true;
        for (std::size_t i = 0; i < shape.size() && time; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[at + i]);
            time = shape[i] == 'd' ? std::isdigit(c) != 0 : c == shape[i];
        }
        if (time) {
            text.replace(at, shape.size(), "<time>");
        }
    }
    return text;
}

std::vector<std::string> fault_environment(const Scenario& scenario, const std::string& fault) {
    std::vector<std::string> environment{"CDRM_FAULT=" + fault};
    if (scenario.file_system != nullptr) {
        environment.push_back(std::string("CDRM_FAULT_FILE_SYSTEM=") + scenario.file_system);
    }
    return environment;
}

Counted counted_run(const Game& game, const Command& command, const Scenario& scenario) {
    Counted counted;
    counted.run = game.run_faulty(command.arguments, command.folder,
                                  fault_environment(scenario, "count"), scenario.read_only_tools);
    const std::size_t at = counted.run.errors.find("fault points: ");
    EXPECT_NE(at, std::string::npos) << counted.run.errors;
    if (at != std::string::npos) {
        std::sscanf(counted.run.errors.c_str() + at, "fault points: %d operations on %d files",
                    &counted.operations, &counted.files);
    }
    return counted;
}

Command patch_of(const Game& game, std::size_t archive) {
    return {game.patch_arguments(archive), game.patch_folder()};
}

// A patch, then a second one that the power cuts `from_end` operations before
// its last one, taking back what `mask` says.
std::function<void(Game&)> then_a_cut_patch(int from_end, const char* mask) {
    return [from_end, mask](Game& game) {
        patched(game, 0);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        const Scenario plain{"", 1, {}, {}};
        const Game copy(game);
        const int operations = counted_run(copy, patch_of(copy, 0), plain).operations;
        const Command second = patch_of(game, 0);
        const std::string fault =
            "cut:" + std::to_string(operations + from_end) + ":" + std::string(mask);
        const ToolRun run =
            game.run_faulty(second.arguments, second.folder, {"CDRM_FAULT=" + fault});
        ASSERT_NE(run.errors.find("fault:"), std::string::npos) << fault << "\n" << run.errors;
    };
}

Command reversal(const Game& game) {
    return {game.reversal_arguments(), game.reversal_folder()};
}

// Patches of several sections, archive by archive: (archive, section).
std::function<void(Game&)> sections(std::vector<std::pair<std::size_t, const char*>> made,
                                    int removed = -1) {
    return [made, removed](Game& game) {
        for (const auto& [archive, section] : made) {
            const ToolRun run = game.patch(archive, section);
            ASSERT_EQ(run.exit_status, 0) << run.output;
        }
        if (removed >= 0) {
            const ToolRun run =
                run_tool({game.game(), "tiger_patch" + std::to_string(removed) + ".log", "only"},
                         game.game());
            ASSERT_EQ(run.exit_status, 0) << run.output;
        }
    };
}

// The first log, or the log of `index`, with the third argument `what`.
std::function<Command(const Game&)> one_log(const char* what, int index = 0) {
    return [what, index](const Game& game) {
        const std::string name = index == 0 ? std::string("tiger_patch.log")
                                            : "tiger_patch" + std::to_string(index) + ".log";
        std::vector<std::string> arguments{game.game(), name};
        if (*what != '\0') {
            arguments.push_back(what);
        }
        return Command{arguments, game.reversal_folder()};
    };
}

// A patch, then a game update that replaces its archive with a longer one.
void patched_then_updated(Game& game) {
    patched(game, 0);
    Bytes update = game.archives[0].original;
    update.resize(update.size() + 5000, 0x11);
    write_file(game.archives[0].files.archive, update);
    game.archives[0].original = update;
}

const Scenario scenarios[] = {
    {"patch", 1, [](Game&) {}, [](const Game& g) { return patch_of(g, 0); }},
    {"re-patch", 1, with_asset_log, [](const Game& g) { return patch_of(g, 0); }},
    {"name file", 1, with_name_file,
     [](const Game& g) {
         std::vector<std::string> arguments = g.patch_arguments(0);
         arguments[3] = g.dir.file("mods\\list.txt");
         return Command{arguments, g.patch_folder()};
     }},
    {"reversal", 1, patches({0}), reversal},
    // Chains of patches: the faulted run is the newest patch.
    {"second patch", 1, patches({0}), [](const Game& g) { return patch_of(g, 0); }, nullptr, true},
    {"third patch", 1, patches({0, 0}), [](const Game& g) { return patch_of(g, 0); }, nullptr,
     true},
    {"second archive", 2, patches({0}), [](const Game& g) { return patch_of(g, 1); }, nullptr,
     true},
    {"third patch over two archives", 2, patches({0, 1}),
     [](const Game& g) { return patch_of(g, 0); }, nullptr, true},
    {"re-patch over a patch", 1, repatch_over_patch, [](const Game& g) { return patch_of(g, 0); },
     nullptr, true},
    // Drives whose moves cannot refuse a taken name: the log's name is reserved first.
    {"patch on FAT", 1, [](Game&) {}, [](const Game& g) { return patch_of(g, 0); }, "fat"},
    {"second patch on FAT", 1, patches({0}), [](const Game& g) { return patch_of(g, 0); }, "fat",
     true},
    // The same where a folder's sync does nothing: a power cut can keep the
    // archive's writes and lose the moves that named the log.
    {"patch on FAT without folder sync", 1, [](Game&) {},
     [](const Game& g) { return patch_of(g, 0); }, "fat-no-folder-sync"},
    {"second patch on FAT without folder sync", 1, patches({0}),
     [](const Game& g) { return patch_of(g, 0); }, "fat-no-folder-sync", true},
    {"reversal of two logs on FAT without folder sync", 1, patches({0, 0}), reversal,
     "fat-no-folder-sync", true},
    // Reversals of chains.
    {"reversal of two logs", 1, patches({0, 0}), reversal, nullptr, true},
    {"reversal of three logs", 1, patches({0, 0, 0}), reversal, nullptr, true},
    {"reversal of three logs over two archives", 2, patches({0, 1, 0}), reversal, nullptr, true},
    {"reversal of a cut patch that kept its writes", 1, then_a_cut_patch(-3, "0x1"), reversal,
     nullptr, true},
    {"reversal of a cut patch that lost its writes", 1, then_a_cut_patch(-3, "0xff"), reversal,
     nullptr, true},
    // A reversal that cannot delete the logs it undoes, stopped anywhere.
    {"reversal of two logs with Tools read-only", 1, patches({0, 0}), reversal, nullptr, true,
     true},
    {"reversal of three logs over two archives with Tools read-only", 2, patches({0, 1, 0}),
     reversal, nullptr, true, true},
    // One patch removed below newer ones, and the walks that undo it later.
    {"removal of the oldest of three", 1, sections({{0, "4"}, {0, "2"}, {0, "1"}}), one_log("only"),
     nullptr, true, false, true},
    {"removal below a patch of another archive", 2, sections({{0, "4"}, {1, "4"}, {0, "2"}}),
     one_log("only"), nullptr, true, false, true, false, false},
    {"removal on FAT without folder sync", 1, sections({{0, "4"}, {0, "2"}}), one_log("only"),
     "fat-no-folder-sync", true, false, true, false, false},
    {"undo down to a newer log over a removed one", 1, sections({{0, "4"}, {0, "2"}, {0, "1"}}, 1),
     one_log("", 2), nullptr, true, false, false, false, false},
    {"forget after a game update", 1, patched_then_updated, one_log("forget"), nullptr, true, false,
     true, true},
    {"forget on FAT", 1, patched_then_updated, one_log("forget"), "fat", true, false, true, true},
};

bool fault_happened(const ToolRun& run) {
    return run.errors.find("fault:") != std::string::npos;
}

bool has_empty_log(const Game& game) {
    const std::vector<std::string> logs = patch_logs_in(game.tools());
    return std::any_of(logs.begin(), logs.end(), [&game](const std::string& name) {
        return file_size_for_test(game.tools() + "\\" + name) == 0;
    });
}

// What differs from the original, the folder of forgotten logs aside.
std::string differences(const Game& game) {
    return replaced(game.differences_from_original(), "Tools holds forgotten\n", "");
}

// After any fault, one reversal ends at the original archives with Tools empty.
void expect_one_reversal_restores(const Game& game, const std::string& context) {
    const ToolRun reversal = game.reverse();
    EXPECT_EQ(differences(game), "")
        << context << "\nreversal, exit status " << reversal.exit_status << ":\n"
        << reversal.output << reversal.errors;
}

// The archives and the names in Tools (the time in a forgotten log's name aside).
struct Left {
    std::vector<Bytes> archives;
    std::vector<std::string> tools;
    std::size_t forgotten = 0;
};

Left left_in(const Game& game) {
    Left left;
    for (const SampleArchive& archive : game.archives) {
        left.archives.push_back(
            path_exists(archive.files.archive) ? read_file(archive.files.archive) : Bytes{});
    }
    left.tools = game.tools_entries();
    if (path_exists(game.tools() + "\\forgotten")) {
        for (const std::string& name : entries_in(game.tools() + "\\forgotten")) {
            // A name a stopped forget reserved on FAT holds nothing.
            left.forgotten += file_size_for_test(game.tools() + "\\forgotten\\" + name) > 0 ? 1 : 0;
        }
    }
    return left;
}

// A removal or forget that stopped is finished by the same command, to what the
// whole run left; one reversal after it gives back the originals.
void expect_finished_by_the_same_command(const Game& faulted, const Scenario& scenario,
                                         const Left& whole, const std::string& context) {
    const Game game(faulted);
    const Command command = scenario.command(game);
    const ToolRun again = run_tool(command.arguments, command.folder);
    EXPECT_EQ(again.exit_status, 0) << context << "\nrun again:\n" << again.output;
    const Left finished = left_in(game);
    EXPECT_TRUE(finished.archives == whole.archives) << context << "\nrun again:\n" << again.output;
    EXPECT_EQ(finished.tools, whole.tools) << context << "\nrun again:\n" << again.output;
    EXPECT_EQ(finished.forgotten, whole.forgotten) << context << "\nrun again:\n" << again.output;
    expect_one_reversal_restores(game, context + "\nafter running it again:\n" + again.output);
}

// The game as the scenario prepares it, to be copied for each run, and the
// faulted run made whole on a copy.
struct Prepared {
    explicit Prepared(const Scenario& scenario) : model(scenario.archives) {
        scenario.prepare(model);
        const Game copy(model);
        whole = counted_run(copy, scenario.command(copy), scenario);
        whole_output = generic_output(copy, whole.run.output);
        left = left_in(copy);
    }
    Game model;
    Counted whole;
    std::string whole_output; ///< with the folder's path replaced
    Left left;                ///< what the whole run left
};

// Runs the scenario with the fault `mode` at N = 1, 2, ... until a run meets none.
void sweep(const Scenario& scenario, const Prepared& prepared, const std::string& mode) {
    Figures& figures = all_figures()[std::string(scenario.name) + ", " + mode];
    const std::string& whole_run = prepared.whole_output;
    for (int n = 1; n < 500; ++n) {
        const Game game(prepared.model);
        const Command command = scenario.command(game);
        // "cut:MASK" becomes "cut:N:MASK", the others "MODE:N" or "MODE:N:MASK".
        const std::size_t colon = mode.find(':');
        const std::string fault =
            colon == std::string::npos
                ? mode + ":" + std::to_string(n)
                : mode.substr(0, colon) + ":" + std::to_string(n) + mode.substr(colon);
        const Snapshot before = snapshot(game.game());
        const ToolRun run =
            game.run_faulty(command.arguments, command.folder, fault_environment(scenario, fault),
                            scenario.read_only_tools);
        ++figures.runs;
        if (!fault_happened(run)) {
            EXPECT_EQ(generic_output(game, run.output), whole_run) << fault;
            break;
        }
        ++figures.faulted;
        if (has_empty_log(game)) {
            ++figures.empty_logs;
        }
        const std::string context =
            std::string(scenario.name) + " with " + fault + "\n" + run.errors + run.output;
        if (mode == "held") {
            // A hold that ends after a few tries is waited out: the run is the whole run.
            EXPECT_EQ(run.exit_status, prepared.whole.run.exit_status) << context;
            EXPECT_EQ(generic_output(game, run.output), whole_run) << context;
        }
        if (mode.compare(0, 5, "error") == 0) {
            // A failed write, sync, move or removal is told, unless it changed
            // nothing; a run that says it changed nothing did not (unless the
            // power went after it ended).
            EXPECT_NE(run.exit_status, 2) << context;
            if (mode == "error" && (run.exit_status == 1 || run.exit_status == 4)) {
                EXPECT_EQ(snapshot(game.game()), before) << context;
            }
            if (generic_output(game, run.output) != whole_run) {
                EXPECT_TRUE(run.output.find("Cannot") != std::string::npos ||
                            run.output.find("cannot") != std::string::npos ||
                            run.output.find("could not") != std::string::npos ||
                            run.output.find("failed") != std::string::npos)
                    << context;
            }
        }
        if (scenario.finishes) {
            expect_finished_by_the_same_command(game, scenario, prepared.left, context);
        }
        if (!scenario.forgets) {
            expect_one_reversal_restores(game, context);
        }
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

class FaultSweep : public ::testing::TestWithParam<const Scenario*> {
protected:
    void SetUp() override {
        if (GetParam()->read_only_tools && !no_read_only_folders_for_nobody().empty()) {
            GTEST_SKIP() << no_read_only_folders_for_nobody();
        }
        prepared_ = std::make_unique<Prepared>(*GetParam());
        ASSERT_FALSE(HasFailure());
    }
    std::unique_ptr<Prepared> prepared_;
};

TEST_P(FaultSweep, FullDiskAtEveryWrite) {
    sweep(*GetParam(), *prepared_, "error");
}

// The disk is full, and then the power goes before anything else is synced.
TEST_P(FaultSweep, FullDiskAtEveryWriteThenPowerCut) {
    if (windows_build() && GetParam()->chain) {
        GTEST_SKIP() << "a run costs about 0.13 s under Wine: the native build sweeps chains "
                        "with a power cut after a full disk";
    }
    sweep(*GetParam(), *prepared_, "error:0xff");
}

TEST_P(FaultSweep, KillBeforeEveryWrite) {
    sweep(*GetParam(), *prepared_, "kill");
}

// Every open, creation, move, removal and lock finds its file held by another
// program for its first three tries, one call after the other.
TEST_P(FaultSweep, BriefHoldAtEveryRetriedCall) {
    sweep(*GetParam(), *prepared_, "held");
}

// The power goes: first for every file at once, then for each file the run
// changes alone, while the others keep what they were given. Under Wine a run
// costs about 0.13 s, and a chain's sweep for each file alone takes minutes;
// the walk over a chain is the same code in both builds, so the Windows build
// cuts the power for every file at once only there, and the native build
// sweeps each file alone too.
TEST_P(FaultSweep, PowerCutBeforeEveryWrite) {
    std::vector<std::string> masks{"0xff"};
    const int alone =
        windows_build() && GetParam()->chain ? 0 : std::max(3, prepared_->whole.files);
    for (int file = 0; file < alone; ++file) {
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%x", 1u << file);
        masks.push_back(mask);
    }
    for (const std::string& mask : masks) {
        sweep(*GetParam(), *prepared_, "cut:" + mask);
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    // Where the log's name is reserved first, a cut can leave the reservation
    // alone: a zero-byte log, which the reversal must clear.
    const bool patch_run = std::string(GetParam()->name).find("reversal") == std::string::npos &&
                           !GetParam()->finishes;
    if (GetParam()->file_system != nullptr && patch_run && alone > 0) {
        int empty_logs = 0;
        for (const std::string& mask : masks) {
            empty_logs += all_figures()[std::string(GetParam()->name) + ", cut:" + mask].empty_logs;
        }
        EXPECT_GT(empty_logs, 0);
    }
}

// The power goes after the log was moved over its reservation, before Tools was
// synced, and only the moved file's changes are lost: the reservation, made and
// not replaced for all the disk knows, stays as an empty log.
TEST(PowerCutModel, MoveOverAReservationTakenBackLeavesTheReservation) {
    const Scenario fat{"", 1, {}, {}, "fat"};
    const Game model(1);
    for (int n = 1; n < 50; ++n) {
        const Game game(model);
        const std::string fault = "cut:" + std::to_string(n) + ":0x1";
        const ToolRun run = game.run_faulty(game.patch_arguments(0), game.patch_folder(),
                                            fault_environment(fat, fault));
        if (run.errors.find("(sync_directory") == std::string::npos) {
            ASSERT_NE(run.errors.find("fault:"), std::string::npos) << "no folder sync was met";
            continue;
        }
        EXPECT_EQ(game.tools_entries(),
                  (std::vector<std::string>{"tiger_patch.log", "tiger_patch.log.json"}))
            << run.errors;
        EXPECT_TRUE(has_empty_log(game)) << run.errors;
        EXPECT_EQ(read_file(game.archives[0].files.archive), game.archives[0].original);
        // The empty log holds no undo; it goes, and its receipt with it.
        const ToolRun reversal = game.reverse();
        EXPECT_EQ(game.differences_from_original(), "") << reversal.output;
        return;
    }
}

// Where a folder's sync does nothing, a power cut after the patch can keep the
// archive's writes and lose the move that named the log: an empty log where its
// name was reserved, the whole log under its temporary name. That log holds
// the only undo: cdrm_inspect says a reversal brings everything back, and it does.
TEST(PowerCutModel, ALostMoveWhereFolderSyncsDoNothingIsRecovered) {
    const Scenario lazy{"", 1, {}, {}, "fat-no-folder-sync"};
    const Game model(1);
    const Game counting(model);
    const Counted whole = counted_run(counting, patch_of(counting, 0), lazy);
    bool seen = false;
    for (int file = 0; file <= whole.files && !seen; ++file) {
        const Game game(model);
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%x", file == whole.files ? 0xffu : 1u << file);
        const std::string fault = "cut:" + std::to_string(whole.operations + 1) + ":" + mask;
        const ToolRun run = game.run_faulty(game.patch_arguments(0), game.patch_folder(),
                                            fault_environment(lazy, fault));
        const std::vector<std::string> left = game.tools_entries();
        if (read_file(game.archives[0].files.archive) == game.archives[0].original ||
            std::find(left.begin(), left.end(), "tiger_patch.log.partial") == left.end() ||
            !has_empty_log(game)) {
            continue;
        }
        seen = true;
        const ToolRun forecast = run_captured(inspector_path(), {"logs", game.game()}, game.game());
        EXPECT_EQ(forecast.exit_status, 0) << fault << "\n" << forecast.output;
        EXPECT_NE(forecast.output.find("A reversal run now would bring back every value"),
                  std::string::npos)
            << forecast.output;
        const ToolRun reversal = game.reverse();
        EXPECT_EQ(reversal.exit_status, 0) << reversal.output;
        EXPECT_EQ(game.differences_from_original(), "") << fault << "\n" << reversal.output;
    }
    EXPECT_TRUE(seen) << "no cut left an empty log beside the whole one";
}

// A reversal whose deletion cannot be put on disk stops before the older logs,
// and says so with the status of a run that left something as it was.
TEST(PowerCutModel, AFailedFolderSyncStopsTheReversalWithStatusThree) {
    Game model(1);
    patched(model, 0);
    patched(model, 0);
    int seen = 0;
    for (int n = 1; n < 200; ++n) {
        const Game game(model);
        const ToolRun run = game.run_faulty(game.reversal_arguments(), game.reversal_folder(),
                                            {"CDRM_FAULT=error:" + std::to_string(n)});
        if (!fault_happened(run)) {
            break;
        }
        if (run.errors.find("(sync_directory") != std::string::npos) {
            ++seen;
            EXPECT_EQ(run.exit_status, 3) << run.errors << run.output;
            EXPECT_NE(run.output.find("could not be put on disk"), std::string::npos) << run.output;
        }
    }
    EXPECT_GT(seen, 0);
}

std::string test_name(const ::testing::TestParamInfo<const Scenario*>& param) {
    std::string name = param.param->name;
    for (char& c : name) {
        if (c == ' ' || c == '-') {
            c = '_';
        }
    }
    return name;
}

// Windows makes no folder read-only, so those scenarios are left out there, as
// are the ones the native build sweeps alone.
std::vector<const Scenario*> swept_scenarios() {
    std::vector<const Scenario*> swept;
    for (const Scenario& scenario : scenarios) {
        if (!(windows_build() && (scenario.read_only_tools || !scenario.under_wine))) {
            swept.push_back(&scenario);
        }
    }
    return swept;
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep, ::testing::ValuesIn(swept_scenarios()), test_name);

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
