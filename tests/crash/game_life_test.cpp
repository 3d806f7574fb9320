// Weeks of a game folder, at random: patches of several sections over three
// archives, log-guided re-patches, runs killed, cut off by a full disk or by a
// power cut at a random operation (through the fault points), reversals whole
// or stopped, reversals with Tools read-only, game repairs that put an
// archive's original bytes back, two runs started together, patches removed
// alone (whole or stopped), and game updates that replace an archive, after
// which the mod manager forgets the logs that cdrm_inspect offers to forget.
// After every sequence one reversal must give back every archive (as the last
// update left it) and leave Tools empty but for the forgotten logs; so must
// every reversal on the way that ran alone, whole and with Tools writable.
//
// The sequences are drawn from a seed, printed with every failure; set
// CDRM_TEST_SEED to start from another one, CDRM_TEST_SEQUENCES for more of them.
#include "fixture/as_nobody.h"
#include "fixture/sample_archives.h"
#include "platform/files.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace cdrm::test {
namespace {

constexpr std::size_t archive_count = 3;

unsigned long setting(const char* name, unsigned long otherwise) {
    const char* text = std::getenv(name);
    return text == nullptr ? otherwise : std::strtoul(text, nullptr, 10);
}

struct Game : SampleArchives {
    Game() : SampleArchives(small_game(), archive_count) {
        make_directory(dir.file("tool"));
        copy_file_for_test(faulty_tool_path(), faulty_tool());
    }
    std::string faulty_tool() const {
        return dir.file("tool") + "\\" +
               faulty_tool_path().substr(faulty_tool_path().find_last_of("\\/") + 1);
    }
};

// Files of users and other programs in Tools with names like the tool's, which
// no run may touch.
const std::pair<const char*, const char*> foreign_files[] = {
    {"tiger_patch5.log.json", "{\"notes\": \"mine\"}"},
    {"tiger_patch.log.partial100", "00001000 0002"},
    {"tiger_patch.log.json.partial007", "{}"},
    {"tiger_patch01.log", "a user's notes"},
};

// Another game, whose Tools is the first game's through a link: the logs of
// both lie in one folder, and each reversal must tell its own from the other's.
struct Neighbour : SampleArchives {
    explicit Neighbour(const Game& game) : SampleArchives(other_game(), 1) {
        remove_folder_for_test(tools());
        why_not = make_folder_link_for_test(game.tools(), tools());
    }
    static sample::Options other_game() {
        sample::Options options = small_game();
        options.entries = 20;
        options.seed += 50;
        return options;
    }
    std::string why_not;
};

// A folder with a leftover's name, which is no file the tool made.
const char* const foreign_folder = "tiger_patch.log.partial2";

bool is_foreign(const std::string& name) {
    return name == foreign_folder || name == "forgotten" ||
           std::any_of(std::begin(foreign_files), std::end(foreign_files),
                       [&name](const auto& file) { return name == file.first; });
}

// Whether the log or receipt `name` in Tools is of a patch made in `game`, by its receipt.
bool made_in(const SampleArchives& game, const std::string& name) {
    const std::string receipt =
        name.size() > 5 && name.substr(name.size() - 5) == ".json" ? name : name + ".json";
    if (!path_exists(game.tools() + "\\" + receipt)) {
        return false;
    }
    const nlohmann::json document =
        nlohmann::json::parse(read_text(game.tools() + "\\" + receipt), nullptr, false);
    if (!document.is_object() || !document.contains("resolved") ||
        !document["resolved"].is_array() || document["resolved"].empty()) {
        return false;
    }
    const platform::Result<bool> same =
        platform::same_entry(document["resolved"][0].get<std::string>(), game.game());
    return same.ok() && *same.value;
}

// What only its own game's run can judge, so the other game's runs leave it: a
// half-made log or receipt, or a log whose receipt a power cut took back.
bool unattributed(const SampleArchives& game, const std::string& name) {
    const bool log = name.size() > 4 && name.substr(name.size() - 4) == ".log";
    return name.compare(0, 23, "tiger_patch.log.partial") == 0 ||
           name.compare(0, 28, "tiger_patch.log.json.partial") == 0 ||
           (log && !path_exists(game.tools() + "\\" + name + ".json"));
}

// What differs from the original in `game`, with the other game's logs and the
// foreign files in Tools left out.
std::string differences_of(const SampleArchives& game, const SampleArchives* other) {
    std::string told;
    const std::string all = game.differences_from_original();
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at);
        const std::string line = all.substr(at, end - at);
        const std::string name = line.substr(std::string("Tools holds ").size());
        const bool in_tools = line.compare(0, 12, "Tools holds ") == 0;
        if (!in_tools || !(is_foreign(name) || (other != nullptr && (unattributed(game, name) ||
                                                                     made_in(*other, name))))) {
            told += line + "\n";
        }
        at = end + 1;
    }
    return told;
}

// One sequence: its steps, what each run said, and the checks on the way.
class Life {
public:
    Life(Game& game, std::uint32_t seed, bool read_only_reversals,
         const Neighbour* neighbour = nullptr)
        : game_(game), random_(seed), read_only_reversals_(read_only_reversals),
          neighbour_(neighbour) {}

    void live(int steps) {
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
            const int pick = below(100);
            if (neighbour_ != nullptr && pick % 4 == 0) {
                neighbours_turn();
            } else if (pick < 26) {
                patch(below(archive_count));
            } else if (pick < 38) {
                faulty(true);
            } else if (pick < 45) {
                reverse();
            } else if (pick < 53) {
                faulty(false);
            } else if (pick < 60) {
                read_only_reversal();
            } else if (pick < 66) {
                repair(below(archive_count));
            } else if (pick < 72) {
                keep_asset_log(below(archive_count));
            } else if (pick < 84) {
                remove_one(pick % 3 == 0);
            } else if (pick < 90) {
                update(below(archive_count));
            } else if (pick < 93) {
                forget_one();
            } else {
                together();
            }
        }
        if (!::testing::Test::HasFailure()) {
            reverse();
        }
        if (neighbour_ != nullptr && !::testing::Test::HasFailure()) {
            // Each game's reversal has undone its own: Tools holds the foreign files alone.
            reverse_neighbour();
            EXPECT_EQ(differences_of(game_, nullptr), "");
        }
    }

    const std::string& story() const { return story_; }

    /// Removals that went through while newer patches stayed, and forgets.
    int removals() const { return removals_; }
    int forgets() const { return forgets_; }

private:
    int below(std::size_t n) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random_));
    }

    void tell(const std::string& what, const ToolRun& run) {
        removals_ += run.output.find(" was removed alone: ") != std::string::npos ? 1 : 0;
        forgets_ += run.output.find(" was forgotten: ") != std::string::npos ? 1 : 0;
        story_ += "== " + what + " (exit status " + std::to_string(run.exit_status) + ")\n" +
                  run.output + run.errors;
    }

    // A patch of section 4 (the one asset logs are kept for), or of another
    // section of the same DRMs, whose fields no other section's patch touches.
    void patch(int k) {
        static const char* const sections[] = {"4", "2", "1"};
        const char* section = sections[below(3)];
        const ToolRun run = game_.patch(static_cast<std::size_t>(k), section);
        tell("patch of section " + std::string(section) + " of archive " + std::to_string(k), run);
        const std::size_t at = run.output.find("Log file ");
        const std::size_t end = run.output.find(" was created");
        if (at != std::string::npos && end != std::string::npos && section[0] == '4') {
            newest_log_[k] = run.output.substr(at + 9, end - at - 9);
        }
    }

    // One of this game's logs there, at random, one below a newer log of its
    // archive where there is one; empty when there is none.
    std::string some_log(bool below_newer = false) {
        std::vector<std::string> logs = patch_logs_in(game_.tools());
        std::erase_if(logs, [this](const std::string& name) {
            return is_foreign(name) || (neighbour_ != nullptr && made_in(*neighbour_, name));
        });
        if (below_newer) {
            // The archive each names on its first line, by index.
            std::map<int, std::string> archives;
            for (const std::string& name : logs) {
                const std::string text = read_text(game_.tools() + "\\" + name);
                const std::string digits = name.substr(11, name.size() - 15);
                // An empty log names no archive.
                archives[digits.empty() ? 0 : std::stoi(digits)] =
                    text.size() > 18 ? text.substr(18, text.find_first_of("\r\n") - 18)
                                     : std::string();
            }
            std::vector<std::string> below;
            for (const auto& [index, archive] : archives) {
                const bool newer =
                    std::any_of(archives.begin(), archives.end(), [&](const auto& o) {
                        return o.first > index && o.second == archive;
                    });
                if (newer && archive.size() > 5) {
                    below.push_back(index == 0 ? "tiger_patch.log"
                                               : "tiger_patch" + std::to_string(index) + ".log");
                }
            }
            if (below.empty()) {
                return {};
            }
            logs = below;
        }
        return logs.empty() ? std::string()
                            : logs[static_cast<std::size_t>(this->below(logs.size()))];
    }

    // One patch removed alone, whole or through the fault points; refused
    // where it cannot be exact.
    void remove_one(bool faulted) {
        std::string log = some_log(true);
        if (log.empty()) {
            // A mod manager removes a mod below a newer one: two patches first.
            const int k = below(archive_count);
            patch(k);
            patch(k);
            log = some_log(true);
        }
        if (log.empty()) {
            return;
        }
        const std::vector<std::string> arguments{game_.game(), log, "only"};
        if (!faulted) {
            tell("removal of " + log + " alone", run_tool(arguments, game_.game()));
            return;
        }
        static const char* const modes[] = {"error:", "kill:", "cut:"};
        const std::string fault =
            modes[below(3)] + std::to_string(1 + below(16)) + (below(2) == 0 ? ":0xff" : ":0x1");
        tell("removal of " + log + " alone with " + fault,
             run_captured(game_.faulty_tool(), arguments, game_.game(), {"CDRM_FAULT=" + fault}));
    }

    // A game update replaces the archive with a longer one: its patches are
    // gone, and the mod manager forgets every log that cdrm_inspect offers to.
    void update(int k) {
        SampleArchive& archive = game_.archives[static_cast<std::size_t>(k)];
        Bytes bytes = archive.original;
        const std::size_t grown = 3001 + static_cast<std::size_t>(below(3000));
        for (std::size_t i = 0; i < grown; ++i) {
            bytes.push_back(static_cast<unsigned char>(1 + below(255)));
        }
        write_file(archive.files.archive, bytes);
        archive.original = bytes;
        story_ += "== update of archive " + std::to_string(k) + " to " +
                  std::to_string(bytes.size()) + " bytes\n";
        const ToolRun inspected =
            run_captured(inspector_path(), {"logs", "--json", game_.game()}, game_.game());
        const nlohmann::json document = nlohmann::json::parse(inspected.output, nullptr, false);
        if (!document.is_object()) {
            story_ += inspected.output;
            return;
        }
        for (const nlohmann::json& row : document["logs"]) {
            if (row["forget"].is_array()) {
                const std::string log = row["file"];
                tell("forget of " + log, run_tool({game_.game(), log, "forget"}, game_.game()));
            }
        }
    }

    // A forget of any log: refused unless its archive no longer holds its patch.
    void forget_one() {
        const std::string log = some_log();
        if (!log.empty()) {
            tell("forget of " + log, run_tool({game_.game(), log, "forget"}, game_.game()));
        }
    }

    // A patch or a reversal through the fault points: operation N fails as a
    // full disk would, or the run ends there, or the power goes there.
    void faulty(bool patch_run) {
        const int k = below(archive_count);
        const int n = 1 + below(patch_run ? 24 : 60);
        static const char* const modes[] = {"error:", "kill:", "cut:", "error:"};
        static const char* const masks[] = {"0xff", "0x1", "0x2", "0x4"};
        const std::string mode = modes[below(4)];
        std::string fault = mode + std::to_string(n);
        if (mode == "cut:" || below(3) == 0) {
            fault += std::string(":") + masks[below(4)];
        }
        const ToolRun run = patch_run
                                ? run_captured(game_.faulty_tool(), game_.patch_arguments(k),
                                               game_.patch_folder(), {"CDRM_FAULT=" + fault})
                                : run_captured(game_.faulty_tool(), game_.reversal_arguments(),
                                               game_.reversal_folder(), {"CDRM_FAULT=" + fault});
        tell(std::string(patch_run ? "patch of archive " + std::to_string(k) : "reversal") +
                 " with " + fault,
             run);
    }

    // A reversal alone, whole, with Tools writable: everything comes back, and
    // the other game's logs and the foreign files stay.
    void reverse() {
        tell("reversal", game_.reverse());
        EXPECT_EQ(differences_of(game_, neighbour_), "");
    }

    // The other game's own patch, or its reversal, in the Tools both share.
    void neighbours_turn() {
        if (below(2) == 0) {
            tell("patch of the other game", neighbour_->patch(0));
        } else {
            reverse_neighbour();
        }
    }
    void reverse_neighbour() {
        tell("reversal in the other game", neighbour_->reverse());
        EXPECT_EQ(differences_of(*neighbour_, &game_), "");
    }

    // A reversal that cannot delete a log, now and then stopped on the way.
    void read_only_reversal() {
        if (!read_only_reversals_) {
            return;
        }
        give_to_nobody(game_.dir.path());
        set_folder_writable(game_.tools(), false);
        if (below(2) == 0) {
            const std::string fault = "kill:" + std::to_string(1 + below(60));
            tell("reversal with Tools read-only and " + fault,
                 run_as_nobody(game_.faulty_tool(), game_.reversal_arguments(),
                               game_.reversal_folder(), {"CDRM_FAULT=" + fault}));
        } else {
            tell("reversal with Tools read-only",
                 run_as_nobody(tool_path(), game_.reversal_arguments(), game_.reversal_folder()));
        }
        set_folder_writable(game_.tools(), true);
    }

    // A game repair: the launcher puts the archive's original bytes back.
    void repair(int k) {
        write_file(game_.archives[static_cast<std::size_t>(k)].files.archive,
                   game_.archives[static_cast<std::size_t>(k)].original);
        story_ += "== repair of archive " + std::to_string(k) + "\n";
    }

    // The modder keeps the newest log of the archive as the asset log, so the
    // next patch of it is a log-guided re-patch.
    void keep_asset_log(int k) {
        const auto newest = newest_log_.find(k);
        if (newest == newest_log_.end() || !path_exists(newest->second)) {
            return;
        }
        copy_file_for_test(newest->second, game_.asset_log(static_cast<std::size_t>(k)));
        story_ += "== " + newest->second + " kept as the asset log of archive " +
                  std::to_string(k) + "\n";
    }

    void together() {
        struct Started {
            std::string what;
            std::string out;
            platform::StartedProgram program;
        };
        std::vector<Started> runs;
        for (int i = 0; i < 2; ++i) {
            const bool patch_run = below(3) != 0;
            const int k = below(archive_count);
            Started started;
            started.what = patch_run ? "patch of archive " + std::to_string(k) : "reversal";
            started.out = game_.dir.file("together" + std::to_string(i) + ".out");
            started.program = platform::start_program(
                tool_path(), patch_run ? game_.patch_arguments(k) : game_.reversal_arguments(),
                {patch_run ? game_.patch_folder() : game_.reversal_folder(),
                 started.out,
                 started.out + ".err",
                 {}});
            runs.push_back(std::move(started));
            std::this_thread::sleep_for(std::chrono::milliseconds(below(3)));
        }
        for (Started& started : runs) {
            ToolRun run;
            const platform::ProgramOutcome outcome = started.program.wait();
            run.exit_status = outcome.kind == platform::ProgramOutcome::Kind::exited
                                  ? static_cast<int>(outcome.status)
                                  : -1;
            run.output = read_text(started.out);
            run.errors = read_text(started.out + ".err");
            tell(started.what + ", started together with another run", run);
        }
    }

    Game& game_;
    std::mt19937 random_;
    bool read_only_reversals_;
    const Neighbour* neighbour_;
    std::map<int, std::string> newest_log_;
    std::string story_;
    int removals_ = 0;
    int forgets_ = 0;
};

void live_weeks(bool read_only_reversals, bool shared = false) {
    // The Windows build lives fewer sequences: a run costs about 0.13 s under Wine.
    const unsigned long sequences = setting("CDRM_TEST_SEQUENCES", windows_build() ? 6 : 100);
    const auto first_seed = static_cast<std::uint32_t>(setting("CDRM_TEST_SEED", 1));
    int runs = 0;
    int removals = 0;
    int forgets = 0;
    for (unsigned long i = 0; i < sequences; ++i) {
        const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(i);
        Game game;
        std::unique_ptr<Neighbour> neighbour;
        if (shared) {
            neighbour = std::make_unique<Neighbour>(game);
            if (!neighbour->why_not.empty()) {
                GTEST_SKIP() << neighbour->why_not;
            }
            for (const auto& [name, text] : foreign_files) {
                write_text(game.tools() + "\\" + name, text);
            }
            make_directory(game.tools() + "\\" + foreign_folder);
        }
        Life life(game, seed, read_only_reversals, neighbour.get());
        life.live(6 + static_cast<int>(seed % 7));
        if (shared) {
            for (const auto& [name, text] : foreign_files) {
                EXPECT_EQ(read_text(game.tools() + "\\" + name), text) << name;
            }
            EXPECT_TRUE(path_exists(game.tools() + "\\" + foreign_folder));
        }
        runs += 1;
        removals += life.removals();
        forgets += life.forgets();
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "seed " << seed << " (CDRM_TEST_SEED=" << seed
                          << " CDRM_TEST_SEQUENCES=1 lives it again):\n"
                          << life.story();
            return;
        }
    }
    std::printf("[ figures  ] weeks of a game%s: %d sequences from seed %u, with %d patches "
                "removed alone and %d logs forgotten, each undone\n",
                shared                ? " sharing Tools with another, among foreign files"
                : read_only_reversals ? " with read-only reversals"
                                      : "",
                runs, first_seed, removals, forgets);
}

TEST(GameLife, WeeksOfPatchesFaultsRepairsAndRunsTogetherEndUndoable) {
    live_weeks(false);
}

// Another game whose Tools is this one's, through a link, and files of users
// named like the tool's: each game's reversal undoes its own patches alone, and
// the foreign files stay as they are.
TEST(GameLife, WeeksOfTwoGamesSharingToolsAmongForeignFilesEndUndoable) {
    live_weeks(false, true);
}

TEST(GameLife, WeeksWithReversalsThatCannotDeleteTheirLogsEndUndoable) {
    const std::string why_not = no_read_only_folders_for_nobody();
    if (!why_not.empty()) {
        GTEST_SKIP() << why_not;
    }
    live_weeks(true);
}

} // namespace
} // namespace cdrm::test
