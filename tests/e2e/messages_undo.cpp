// The runs that make the messages of the undo side: the reversal, the removal
// of one patch (`only`), the forget of a log, what all three print as they
// start, and `cdrm_inspect logs`. Each works on a copy of a game patched once
// for the whole test, so that a row costs the one run that makes it.
#include "e2e/made_messages.h"
#include "fixture/as_nobody.h"
#include "fixture/game.h"
#include "fixture/holder.h"
#include "fixture/message_table.h"
#include "fixture/sample_archives.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace cdrm::test {
namespace {

using Game = SampleArchives;

// Index 0 has no digit in its name: 0 gives tiger_patch.log, 1 gives tiger_patch1.log. The callers
// count logs the same way, so index 5 stands for a log that the scenes here do not have.
std::string log_name(int index) {
    return index == 0 ? std::string("tiger_patch.log")
                      : "tiger_patch" + std::to_string(index) + ".log";
}

// Each pair is an archive's index and the section patched in it, and the patches run in the order
// of the list. That order decides the logs: {{0, "4"}, {0, "3"}} leaves section 4 in
// tiger_patch.log and section 3 in tiger_patch1.log.
std::unique_ptr<Game> patched(std::size_t archives,
                              const std::vector<std::pair<std::size_t, const char*>>& patches) {
    auto game = std::make_unique<Game>(small_game(), archives);
    for (const auto& [k, section] : patches) {
        // A failed patch is recorded with its output but does not stop the function, since gtest's
        // ASSERT macros cannot be used in a function that returns a value. The game comes back in
        // either case, and the rows made from it may then fail as well.
        const ToolRun run = game->patch(k, section);
        EXPECT_EQ(run.exit_status, 0) << run.output;
    }
    return game;
}

// A game whose Tools holds the log and receipt of a patch made in another
// game folder, whose own log is gone: its archive has the patch's old values.
std::unique_ptr<Game> patched_elsewhere() {
    auto game = std::make_unique<Game>(small_game(), 1);
    // The copy is taken before any patch, so patching it leaves the archive of `game` as it was.
    // Only the log and its receipt travel back.
    const Game other(*game);
    EXPECT_EQ(other.patch(0).exit_status, 0);
    for (const char* name : {"tiger_patch.log", "tiger_patch.log.json"}) {
        copy_file_for_test(other.tools() + "\\" + name, game->tools() + "\\" + name);
    }
    remove_log_for_test(other.tools() + "\\tiger_patch.log");
    return game;
}

// The games each scene copies, made at their first use.
const Game& model(const std::string& which) {
    // The map lives until the program ends and holds its games by pointer, so the references
    // handed out stay good while other scenes are added.
    static std::map<std::string, std::unique_ptr<Game>> models;
    std::unique_ptr<Game>& found = models[which];
    if (!found) {
        // The last branch takes every name that is not listed, and "elsewhere" reaches
        // patched_elsewhere that way. A new scene therefore needs its own branch above it, or its
        // rows would run on the wrong game without a word.
        found = which == "fresh"          ? patched(1, {})
                : which == "fresh two"    ? patched(2, {})
                : which == "one"          ? patched(1, {{0, "4"}})
                : which == "two"          ? patched(1, {{0, "4"}, {0, "3"}})
                : which == "same twice"   ? patched(1, {{0, "4"}, {0, "4"}})
                : which == "two archives" ? patched(2, {{0, "4"}, {1, "4"}})
                                          : patched_elsewhere();
    }
    return *found;
}

// Runs change the archives and the logs, so they get a copy, while the model stays as it was for
// the next row that asks for the same scene.
std::unique_ptr<Game> copy_of(const std::string& which) {
    return std::make_unique<Game>(model(which));
}

// A half-made log is judged with the receipt of the patch made in this very
// folder: a copy of a game patched elsewhere would not do.
std::unique_ptr<Game> with_recovered_log() {
    // The patch is run in the copy itself, so the receipt names this folder. Then the log alone is
    // renamed: the receipt keeps the name tiger_patch.log.json and the archive keeps the patched
    // values, which is the state the recovery rows need.
    std::unique_ptr<Game> game = copy_of("fresh");
    EXPECT_EQ(game->patch(0).exit_status, 0);
    rename_for_test(game->tools() + "\\tiger_patch.log",
                    game->tools() + "\\tiger_patch.log.partial");
    return game;
}

std::string archive(const Game& game, std::size_t k = 0) {
    return game.archives[k].files.archive;
}

std::string in_tools(const Game& game, const std::string& name) {
    return game.tools() + "\\" + name;
}

// The game folder is both the first argument and the folder the tool is started in. What follows
// chooses the work: a log name alone asks for a reversal, and "only" or "forget" after it asks for
// one of the other two.
ToolRun undo(const Game& game, const std::vector<std::string>& after_folder) {
    std::vector<std::string> arguments{game.game()};
    arguments.insert(arguments.end(), after_folder.begin(), after_folder.end());
    return run_tool(arguments, game.game());
}

// A reversal goes from the newest log down to the named one. With the default, a game with two
// patches has both undone, while naming tiger_patch1.log there leaves the first patch in place.
Made undone(const Game& game, const std::string& log = "tiger_patch.log") {
    return made_by(undo(game, {log}));
}

Made only(const Game& game, int index) {
    return made_by(undo(game, {log_name(index), "only"}));
}

Made forget(const Game& game, int index) {
    return made_by(undo(game, {log_name(index), "forget"}));
}

// No folder is passed unless `options` holds one, so the inspector has to find the game from the
// folder it is started in. "logs" is put in front: {"--only", "tiger_patch.log"} becomes logs
// --only tiger_patch.log.
Made inspected(const Game& game, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "logs");
    return made_by(run_captured(inspector_path(), options, game.game()));
}

// Each scene's run is made once, for every row it makes.
std::function<Made()> once(const std::string& key, std::function<Made()> make) {
    return [key, make] {
        // This static belongs to the lambda's body, so every function that once() returns shares
        // the one map. That is why keys must differ across the whole file.
        static std::map<std::string, Made> made;
        const auto found = made.find(key);
        // The assignment belongs to the last branch alone. Its right side is evaluated first, so
        // if make() throws, no empty result is left under the key.
        return found != made.end() ? found->second : made[key] = make();
    };
}

// A game whose archive a game update replaced: its bytes and more behind them.
std::unique_ptr<Game> updated(const std::string& which) {
    std::unique_ptr<Game> game = copy_of(which);
    Bytes update = game->archives[0].original;
    // resize fills just the added bytes with 0x11 and keeps the original ones. The result is
    // 300000 bytes longer than the unpatched archive, against 5000 in reversal.not_as_left, and
    // the two lengths stand for different rows.
    update.resize(update.size() + 300000, 0x11);
    write_file(archive(*game), update);
    return game;
}

// The log's first record: the position of the field it covers.
std::uint32_t first_record(const std::string& log) {
    // Skips the header line. A log without a line break gives npos + 1, which wraps to 0, so the
    // scan starts at the header and the expectation below fails with the log's text. The position
    // is in hexadecimal: "replace: 1a0" gives 416.
    const std::size_t line = log.find('\n') + 1;
    unsigned position = 0;
    EXPECT_EQ(std::sscanf(log.c_str() + line, "replace: %x", &position), 1) << log;
    return position;
}

// The faulted runs of the tool with `arguments` on copies of a scene, the
// N-th operation that changes a file failing for N = 1, 2, ..., made only as
// far as a row needs them.
class Sweep {
public:
    // The scene is a function and not a game, because each faulted run may leave its copy half
    // changed and the next one must start from a fresh copy.
    Sweep(std::function<std::unique_ptr<Game>()> scene, std::vector<std::string> after_folder)
        : scene_(std::move(scene)), after_folder_(std::move(after_folder)) {}

    // Gives the first run, in the order of the fault numbers, whose output holds the text. Runs
    // made for earlier rows are searched before new ones: with three kept and the text in the
    // fifth, it looks at those three and then makes two more. An empty Made means that the sweep
    // ended without the message.
    Made saying(const std::string& text) {
        for (std::size_t i = 0;; ++i) {
            // extend() adds exactly one run when it returns true, so made_[i] exists below. When
            // it returns false there is nothing at i, and the search has to stop here.
            if (i == made_.size() && !extend()) {
                return {};
            }
            if (holds_message(made_[i].said, text)) {
                return made_[i];
            }
        }
    }

private:
    // Makes the next run and tells whether it was kept. The number of the failing operation
    // follows from the runs kept so far: with none the setting is error:1, with four it is
    // error:5.
    bool extend() {
        // A sweep that has ended stays so. Without this, each later row whose text is not found
        // would make the last run again.
        if (ended_) {
            return false;
        }
        const std::unique_ptr<Game> game = scene_();
        std::vector<std::string> arguments{game->game()};
        arguments.insert(arguments.end(), after_folder_.begin(), after_folder_.end());
        const ToolRun run = run_captured(faulty_tool_path(), arguments, game->game(),
                                         {"CDRM_FAULT=error:" + std::to_string(made_.size() + 1)});
        // A run that does not report "fault:" had fewer changing operations than the number asked
        // for, so it went through undisturbed and no higher number can fail either. The second
        // condition bounds the sweep should that never happen: 61 runs can be kept, and the next
        // one ends it. The run that ends a sweep is dropped.
        ended_ = run.errors.find("fault:") == std::string::npos || made_.size() > 60;
        if (!ended_) {
            made_.push_back(made_by(run));
        }
        return !ended_;
    }

    std::function<std::unique_ptr<Game>()> scene_;
    std::vector<std::string> after_folder_;
    // made_[i] is the run whose operation number i + 1 failed, so the order must not change and no
    // run may be skipped.
    std::vector<Made> made_;
    bool ended_ = false;
};

// The sweeps are kept for the whole program, so rows that ask for the same one share its runs. A
// name that is not listed gets the forget sweep.
Sweep& sweep(const std::string& which) {
    static std::map<std::string, std::unique_ptr<Sweep>> sweeps;
    std::unique_ptr<Sweep>& found = sweeps[which];
    if (!found) {
        if (which == "undo") {
            found = std::make_unique<Sweep>([] { return copy_of("two"); },
                                            std::vector<std::string>{"tiger_patch.log"});
        } else if (which == "recovered") {
            // This scene has its log under the half-made name, so the run has to recover it before
            // the reversal. The failing operations then include the moves of that recovery.
            found = std::make_unique<Sweep>(with_recovered_log,
                                            std::vector<std::string>{"tiger_patch.log"});
        } else if (which == "only") {
            found = std::make_unique<Sweep>([] { return copy_of("two"); },
                                            std::vector<std::string>{"tiger_patch.log", "only"});
        } else {
            // Forgetting is refused while the patch is still applied, as the row
            // forget.refused_applied shows. The sweep therefore starts from the game whose archive
            // was replaced, where a forget goes through.
            found = std::make_unique<Sweep>([] { return updated("one"); },
                                            std::vector<std::string>{"tiger_patch.log", "forget"});
        }
    }
    return *found;
}

// The message's text is looked up when the row is made, and the sweep is asked for the first run
// that prints it. An id that the table does not have gives an empty Made, the same as a message
// that no failure brings out.
std::function<Made()> faulted(const std::string& which, const std::string& id) {
    return [which, id] {
        for (const MessageRow& row : message_table()) {
            if (row.id == id) {
                return sweep(which).saying(row.text);
            }
        }
        return Made{};
    };
}

// A copy of the game with one patch whose Tools also holds `log` as tiger_patch1.log.
std::function<Made()> with_second_log(const std::string& log) {
    // The log is captured by value because the function runs long after the caller's text is gone.
    // The game's own log stays whole, and the reversal is asked down to it, so the run meets the
    // given text first as the newer log.
    return [log] {
        const std::unique_ptr<Game> game = copy_of("one");
        write_text(in_tools(*game, "tiger_patch1.log"), log);
        return undone(*game);
    };
}

// Runs of the tool as the user nobody, with the game's Tools read-only.
std::function<Made()> with_read_only_tools(const std::string& which, bool inspect) {
    return [which, inspect] {
        // The reason is asked for before a game is copied, so a platform that cannot do this costs
        // no work and reports why.
        const std::string why_not = no_read_only_folders_for_nobody();
        if (!why_not.empty()) {
            return not_on_this_platform(why_not);
        }
        const std::unique_ptr<Game> game = copy_of(which);
        // The files must change hands first, so that the folder's permissions are what stops the
        // run and not its files' owner. Another user is needed at all because root may write to a
        // folder in spite of its permissions.
        give_to_nobody(game->dir.path());
        set_folder_writable(game->tools(), false);
        const ToolRun run =
            inspect ? run_as_nobody(inspector_path(), {"logs"}, game->game())
                    : run_as_nobody(tool_path(), {game->game(), "tiger_patch.log"}, game->game());
        // Write access comes back before `game` goes out of scope, since an ordinary user cannot
        // remove the entries of a read-only folder. The run's result is already held in `run`.
        set_folder_writable(game->tools(), true);
        return made_by(run);
    };
}

// A reversal of the game with two patches while another program holds a file
// in Tools against its deletion (Windows alone has such holds).
std::function<Made()> with_undeletable(const std::string& which, const std::string& name) {
    return [which, name] {
        if (!windows_build()) {
            return not_on_this_platform("only Windows programs hold files against deletion");
        }
        const std::unique_ptr<Game> game = copy_of(which);
        // The blocker must live through the run, so it has a name and is no temporary. It is
        // declared after the game and is therefore released before the game's own destructor runs.
        const DeletionBlocker blocker(in_tools(*game, name));
        EXPECT_TRUE(blocker.holds()) << blocker.state();
        return undone(*game);
    };
}

// A reversal of the game with one patch while another program holds the file
// `held` names in it against every other program.
std::function<Made()> with_held(std::function<std::string(const Game&)> held) {
    // `held` is a function because the path lies inside the copy, which does not exist until the
    // row is made.
    return [held] {
        if (!windows_build()) {
            return not_on_this_platform("only Windows programs hold files against others");
        }
        const std::unique_ptr<Game> game = copy_of("one");
        Holder holder(held(*game));
        EXPECT_TRUE(holder.holds()) << holder.state();
        return undone(*game);
    };
}

// Two logs, each renamed to a half-made log's name while their archives show them.
std::unique_ptr<Game> two_recovered_logs() {
    // The patches go to different archives, so neither archive tells which patch came first. The
    // number moves behind the suffix: tiger_patch1.log becomes tiger_patch.log.partial1. Both
    // receipts keep their names.
    std::unique_ptr<Game> game = copy_of("fresh two");
    EXPECT_EQ(game->patch(0).exit_status, 0);
    EXPECT_EQ(game->patch(1).exit_status, 0);
    rename_for_test(in_tools(*game, "tiger_patch.log"), in_tools(*game, "tiger_patch.log.partial"));
    rename_for_test(in_tools(*game, "tiger_patch1.log"),
                    in_tools(*game, "tiger_patch.log.partial1"));
    return game;
}

// The removed patch of the game with two, and a newer log the reversal keeps.
std::unique_ptr<Game> removed_below_a_kept_log() {
    // The removal has to come first, while both logs are whole. The line added afterwards damages
    // the newer log, which a reversal down to tiger_patch.log meets before it gets to the removed
    // patch.
    std::unique_ptr<Game> game = copy_of("two");
    EXPECT_EQ(undo(*game, {"tiger_patch.log", "only"}).exit_status, 0);
    write_text(in_tools(*game, "tiger_patch1.log"),
               read_text(in_tools(*game, "tiger_patch1.log")) + "\nnot a record");
    return game;
}

// The older log stays good and the newer one has no header at all. The reversal, the listing and
// the forecast are each shown on this one scene.
std::unique_ptr<Game> with_damaged_second_log() {
    std::unique_ptr<Game> game = copy_of("one");
    write_text(in_tools(*game, "tiger_patch1.log"), "not a patch log");
    return game;
}

} // namespace

// Registers a function for each message id and runs none of them. The functions are called after
// this one has returned, so what they capture has to be captured by value.
void add_undo_scenarios(Scenarios& all) {
    const auto add = [&all](const char* id, std::function<Made()> make) {
        all.emplace(id, std::move(make));
    };
    const std::function<Made()> one_undone = once("one undone", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        return undone(*game);
    });
    // The name lacks its ending. In a game that has a log, one run prints both the refusal of the
    // name and the logs that are there, so two rows share it. The fresh game below gets the same
    // name and answers with another message.
    const std::function<Made()> not_a_log_name = once("not a log name", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        return undone(*game, "tiger_patch1");
    });

    // The tool is started in the folder that exists and is given one that does not, since a
    // program cannot be started in a missing folder.
    add("undo.game_folder_missing", [] {
        const TempDir dir;
        return made_by(run_tool({dir.file("missing"), "tiger_patch.log"}, dir.path()));
    });
    add("undo.not_the_game_folder", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        return made_by(run_tool({game->game(), "tiger_patch.log"}, game->dir.path()));
    });
    add("undo.another_run", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        // Stands in for another run. The lock is held by this variable until the tool has ended,
        // so it must not be dropped once it has been checked.
        const platform::Result<platform::DirectoryLock> lock =
            platform::lock_directory(game->tools());
        EXPECT_TRUE(lock.ok()) << lock.status.reason();
        return undone(*game);
    });
    add("undo.tools_not_lockable", [] {
        const std::unique_ptr<Game> game = copy_of("fresh");
        // Two ways to make the lock fail. On Windows a folder takes the name of the lock file.
        // Elsewhere Tools is replaced by a link whose target is its own name, so following it
        // comes back to itself and opens nothing.
        if (windows_build()) {
            make_directory(in_tools(*game, "cdrm_injector.lock")); // never a lock file
        } else {
            remove_folder_for_test(game->tools());
            make_symlink_for_test("Tools", game->tools());
        }
        return undone(*game);
    });
    add("undo.no_tools", [] {
        const TempDir dir;
        return made_by(run_tool({dir.path(), "tiger_patch.log"}, dir.path()));
    });
    // The folder given is "." and the tool is started in Tools, so the path has to be resolved
    // before the mistake can be told.
    add("undo.run_in_tools", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        return made_by(run_tool({".", "tiger_patch.log"}, game->tools()));
    });
    add("undo.not_a_log_name", not_a_log_name);
    add("undo.logs_there", not_a_log_name);
    add("undo.no_log_there", [] {
        const std::unique_ptr<Game> game = copy_of("fresh");
        return undone(*game, "tiger_patch1");
    });

    // The game is a temporary here, and it lives until the end of the full expression. The tool
    // has therefore ended before the copy is destroyed. The other one-line rows rely on the same
    // rule.
    add("leftovers.recovered", [] { return undone(*with_recovered_log()); });
    add("leftovers.removed", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        write_text(in_tools(*game, "tiger_patch.log.partial"), "half");
        return undone(*game);
    });
    add("leftovers.not_removed", [] {
        if (!windows_build()) {
            return not_on_this_platform("only Windows programs hold files against deletion");
        }
        const std::unique_ptr<Game> game = copy_of("one");
        write_text(in_tools(*game, "tiger_patch.log.partial"), "half");
        // This hold forbids the deletion alone, so the tool can still read the leftover and decide
        // to remove it. The Holder in leftovers.unopenable keeps other programs out altogether.
        const DeletionBlocker blocker(in_tools(*game, "tiger_patch.log.partial"));
        EXPECT_TRUE(blocker.holds()) << blocker.state();
        return undone(*game);
    });
    add("leftovers.order_unknown",
        once("two recovered logs", [] { return undone(*two_recovered_logs()); }));
    add("leftovers.unopenable", [] {
        if (!windows_build()) {
            return not_on_this_platform("only Windows programs hold files against others");
        }
        const std::unique_ptr<Game> game = copy_of("one");
        write_text(in_tools(*game, "tiger_patch.log.partial"), "half");
        Holder holder(in_tools(*game, "tiger_patch.log.partial"));
        EXPECT_TRUE(holder.holds()) << holder.state();
        return undone(*game);
    });
    add("leftovers.archive_unreadable", [] {
        const std::unique_ptr<Game> game = with_recovered_log();
        // A folder under the archive's name makes opening it as a file fail for any user, where
        // permissions would not stop root. The same replacement is used in the other rows about an
        // archive that cannot be opened.
        remove_file_for_test(archive(*game));
        make_directory(archive(*game));
        return undone(*game);
    });
    add("leftovers.no_name_left", [] {
        const std::unique_ptr<Game> game = with_recovered_log();
        // The name with this number is taken, and the half-made log then finds no name left to be
        // recovered under.
        write_text(in_tools(*game, "tiger_patch999999999.log"), "not a patch log");
        return undone(*game);
    });
    add("leftovers.move_failed", faulted("recovered", "leftovers.move_failed"));
    add("leftovers.move_not_on_disk", faulted("recovered", "leftovers.move_not_on_disk"));

    add("reversal.no_such_log", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        return undone(*game, "tiger_patch5.log");
    });
    add("reversal.nothing_to_undo", [] {
        const std::unique_ptr<Game> game = copy_of("fresh");
        return undone(*game);
    });
    // One reversal of a single patch prints all of these messages, so the five ids share one run.
    for (const char* id : {"reversal.uninstalling", "reversal.restore_size",
                           "reversal.restore_locator", "reversal.truncate", "reversal.done"}) {
        add(id, one_undone);
    }
    // An empty log says that it is empty and leaves nothing else to undo, so the same run makes
    // both rows.
    const std::function<Made()> empty_log = once("empty log", [] {
        const std::unique_ptr<Game> game = copy_of("fresh");
        write_text(in_tools(*game, "tiger_patch.log"), "");
        return undone(*game);
    });
    add("reversal.done_nothing_left", empty_log);
    add("reversal.empty_log", empty_log);
    add("reversal.done_some_left", [] {
        const std::unique_ptr<Game> game = copy_of("two");
        return undone(*game, "tiger_patch1.log");
    });
    add("reversal.some_kept",
        once("damaged second log", [] { return undone(*with_damaged_second_log()); }));
    // Both leave a patch undone in the archive while its log cannot be deleted: through the
    // folder's permissions, or through a hold on the newer log. Neither goes through once(), so
    // every row that uses them makes its own run.
    const std::function<Made()> read_only = with_read_only_tools("two", false);
    const std::function<Made()> undeletable = with_undeletable("two", "tiger_patch1.log");
    add("reversal.undone_but_kept",
        [read_only, undeletable] { return windows_build() ? undeletable() : read_only(); });
    add("reversal.kept_for_newer",
        [read_only, undeletable] { return windows_build() ? undeletable() : read_only(); });
    add("reversal.not_deleted", read_only);
    add("reversal.not_deleted_held", undeletable);
    // The hold is on the receipt and not on its log, so the deletion of the log goes through and
    // that of the receipt fails.
    add("reversal.receipt_not_deleted", with_undeletable("one", "tiger_patch.log.json"));
    const std::function<Made()> update = once("updated", [] { return undone(*updated("one")); });
    add("reversal.all_kept", update);
    add("reversal.size_mismatch", update);
    // These five rows share the "undo" sweep. Each goes on from the runs the earlier ones made, so
    // their cost is that of the furthest failure and not of five sweeps.
    add("reversal.stopped_at", faulted("undo", "reversal.stopped_at"));
    add("reversal.deletion_not_on_disk", faulted("undo", "reversal.deletion_not_on_disk"));
    add("reversal.write_failed", faulted("undo", "reversal.write_failed"));
    add("reversal.cut_failed", faulted("undo", "reversal.cut_failed"));
    add("reversal.not_on_disk", faulted("undo", "reversal.not_on_disk"));
    // The newer log stays while the one below it is gone: one number is missing.
    add("reversal.missing_log", [] {
        const std::unique_ptr<Game> game = copy_of("two");
        remove_log_for_test(in_tools(*game, "tiger_patch.log"));
        return undone(*game);
    });
    // The only log gets number 2, so the numbers 0 and 1 are both missing, which needs the message
    // in the plural. The receipt is renamed along with it, or the log would also be one without a
    // receipt.
    add("reversal.missing_logs", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        rename_for_test(in_tools(*game, "tiger_patch.log"), in_tools(*game, "tiger_patch2.log"));
        rename_for_test(in_tools(*game, "tiger_patch.log.json"),
                        in_tools(*game, "tiger_patch2.log.json"));
        return undone(*game);
    });
    add("reversal.does_not_match", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        Bytes bytes = read_file(archive(*game));
        // The log itself says where to write: the value goes to the field its first record covers.
        // The archive keeps its length, so the field is all that differs from what the patch left.
        put_u32(bytes, first_record(read_text(in_tools(*game, "tiger_patch.log"))), 0xDEADBEEF);
        write_file(archive(*game), bytes);
        return undone(*game);
    });
    add("reversal.not_as_left", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        // The archive starts from its original bytes, so the patch's changes are gone, but with
        // 5000 bytes added its length is not the original one either. The row
        // reversal.already_undone writes the same bytes without the addition.
        Bytes bytes = game->archives[0].original;
        bytes.resize(bytes.size() + 5000, 0x11);
        write_file(archive(*game), bytes);
        return undone(*game);
    });
    add("reversal.block_replaced", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        Bytes bytes = read_file(archive(*game));
        // append_offset gives the place of the patch's block from the archive's length before the
        // patch. Only 16 bytes there are changed, so the fields that the log records still hold
        // the patch's values.
        const std::size_t block = append_offset(game->archives[0].original.size());
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(block),
                  bytes.begin() + static_cast<std::ptrdiff_t>(block) + 16, 0x55);
        write_file(archive(*game), bytes);
        return undone(*game);
    });
    const std::string name = "bigfile.000.tiger";
    // Each text is broken in one way and otherwise goes as far as its row needs. The header's
    // numbers are the archive's sizes before and after the patch, in hexadecimal: 00000bb8 is the
    // 3000 that other rows pass. So 0x23000 before 0x1000 is reversed, 0x80000000 is one more than
    // the 0x7fffffff of the layout row, and a record at 5000 lies outside an archive of 3000
    // bytes.
    const std::pair<const char*, std::string> damaged[] = {
        {"reversal.no_header", "not a patch log"},
        {"reversal.no_archive_name", "00000bb8 00023000"},
        {"reversal.not_a_plain_name", log_header(0, 0x23000, "..\\" + name)},
        {"reversal.unknown_archive", log_header(0xbb8, 0x23000, "bigfile.update4.000.000.tiger")},
        {"reversal.control_character", log_header(3000, 0x23000, name) + "\x01"},
        {"reversal.sizes_reversed", log_header(0x23000, 0x1000, name)},
        {"reversal.too_large", log_header(0x1000, 0x80000000, name)},
        {"reversal.not_a_record", log_header(3000, 0x23000, name) + "\nnot a record"},
        {"reversal.outside", log_header(3000, 0x23000, name) + "\n" + size_line(5000, 1, 2)},
        {"reversal.layout_sizes", log_header(0, 0x7fffffff, name)},
        {"reversal.layout_block",
         log_header(3000, 0x23000, name) + "\n" + locator_line(200, 1, 2, 3, 0x800, 5000)},
    };
    for (const auto& [id, log] : damaged) {
        add(id, with_second_log(log));
    }
    add("reversal.log_edited", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        const std::string log = in_tools(*game, "tiger_patch.log");
        // The added line break changes no record, so the log still reads as before and differs
        // from what the patch wrote by one byte.
        write_text(log, read_text(log) + "\n");
        return undone(*game);
    });
    add("reversal.receipt_unreadable", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        // The text is valid JSON with none of a receipt's entries, so the row is about missing
        // contents and not about a syntax error.
        write_text(in_tools(*game, "tiger_patch.log.json"), "{}");
        return undone(*game);
    });
    add("reversal.other_folder", [] {
        const std::unique_ptr<Game> game = copy_of("elsewhere");
        return undone(*game);
    });
    add("reversal.archive_unopenable", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        remove_file_for_test(archive(*game));
        make_directory(archive(*game));
        return undone(*game);
    });
    // Two logs name the missing archive, and the one run prints both messages about it.
    const std::function<Made()> archive_missing = once("archive missing", [] {
        const std::unique_ptr<Game> game = copy_of("two");
        remove_file_for_test(archive(*game));
        return undone(*game);
    });
    add("reversal.archive_missing", archive_missing);
    add("reversal.archive_left_alone", archive_missing);
    add("reversal.archive_held", with_held([](const Game& game) { return archive(game); }));
    add("reversal.archive_busy", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        // The lock lasts as long as this variable, which outlives the run in the return statement.
        // The rows only.refused_busy, forget.refused_busy and logs.archive_held work the same way.
        const platform::File lock = locked_as_by_a_run(archive(*game));
        return undone(*game);
    });
    add("reversal.archive_path_too_long", [] {
        if (windows_build()) {
            return not_on_this_platform("Windows starts no program in a folder of such a path");
        }
        const TempDir dir;
        std::string game = dir.path();
        // Each round adds 19 characters, so a start of 40 ends at 287 after 13 rounds. Tools and a
        // log written by hand are enough here: the path is too long before an archive would be
        // opened.
        while (game.size() < 280) {
            game += "\\a long folder name";
        }
        make_directory(game + "\\Tools");
        write_text(game + "\\Tools\\tiger_patch.log",
                   log_header(3000, 0x23000, "bigfile.000.tiger"));
        return made_by(run_tool({game, "tiger_patch.log"}, game));
    });
    add("reversal.log_unopenable", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        // A folder with a log's name is listed among the logs but cannot be opened as a file.
        make_directory(in_tools(*game, "tiger_patch1.log"));
        return undone(*game);
    });
    add("reversal.log_held",
        with_held([](const Game& game) { return in_tools(game, "tiger_patch.log"); }));
    add("reversal.empty_link", [] {
        if (windows_build()) {
            return not_on_this_platform("Wine makes no links that the programs see as links");
        }
        const std::unique_ptr<Game> game = copy_of("fresh");
        // The empty file lies outside Tools, and the log's name there is a link to it. A plain
        // empty file under that name belongs to reversal.empty_log.
        write_text(game->dir.file("empty"), "");
        make_symlink_for_test(game->dir.file("empty"), in_tools(*game, "tiger_patch.log"));
        return undone(*game);
    });
    add("reversal.already_undone", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        write_file(archive(*game), game->archives[0].original);
        return undone(*game);
    });
    add("reversal.removed_waits", [] { return undone(*removed_below_a_kept_log()); });
    add("reversal.removed_undone_too", [] {
        const std::unique_ptr<Game> game = copy_of("two");
        // The older patch is taken out first and the newer one stays. The reversal is then asked
        // down to tiger_patch1.log, and the removed log below it goes as well, although it was not
        // named.
        EXPECT_EQ(undo(*game, {"tiger_patch.log", "only"}).exit_status, 0);
        return undone(*game, "tiger_patch1.log");
    });

    add("only.no_such_log", [] { return only(*copy_of("one"), 5); });
    // Both patches went to section 4 of the same archive, so the older one cannot be taken out
    // from under the newer. The scene "two" patches sections 4 and 3, and there the removal goes
    // through.
    add("only.refused", [] { return only(*copy_of("same twice"), 0); });
    add("only.refused_other_folder", [] { return only(*copy_of("elsewhere"), 0); });
    add("only.refused_busy", [] {
        const std::unique_ptr<Game> game = copy_of("two");
        const platform::File lock = locked_as_by_a_run(archive(*game));
        return only(*game, 0);
    });
    add("only.refused_unopenable", [] {
        const std::unique_ptr<Game> game = copy_of("two");
        remove_file_for_test(archive(*game));
        make_directory(archive(*game));
        return only(*game, 0);
    });
    add("only.refused_see_inspect", [] {
        const std::unique_ptr<Game> game = copy_of("two");
        // The old values of the first log are put back by hand while its log stays and the second
        // patch is untouched. The log and the archive then disagree, which the removal refuses.
        write_file(archive(*game), with_old_values(read_file(archive(*game)),
                                                   read_text(in_tools(*game, "tiger_patch.log"))));
        return only(*game, 0);
    });
    const std::function<Made()> removed = once("removed", [] { return only(*copy_of("two"), 0); });
    add("only.removing", removed);
    add("only.done", removed);
    add("only.already_removed", [] {
        const std::unique_ptr<Game> game = copy_of("two");
        EXPECT_EQ(only(*game, 0).exit_status, 0);
        return only(*game, 0);
    });
    add("only.not_recorded", faulted("only", "only.not_recorded"));
    add("only.record_not_on_disk", faulted("only", "only.record_not_on_disk"));
    add("only.write_failed", faulted("only", "only.write_failed"));
    add("only.not_on_disk", faulted("only", "only.not_on_disk"));

    add("forget.no_such_log", [] { return forget(*copy_of("one"), 5); });
    // The second run has to find what the first one left, so both work on the same copy. Their
    // outputs are joined, and the exit status is that of the second. The expectation on the first
    // keeps a failed start from passing for the message.
    const std::function<Made()> forgotten_twice = once("forgotten twice", [] {
        const std::unique_ptr<Game> game = updated("one");
        const Made first = forget(*game, 0);
        EXPECT_EQ(first.exit_status, 0) << first.said;
        const Made second = forget(*game, 0);
        return Made{first.said + second.said, second.exit_status, {}};
    });
    add("forget.forgotten_before", forgotten_twice);
    add("forget.done", [] { return forget(*updated("one"), 0); });
    add("forget.refused_applied", [] { return forget(*copy_of("one"), 0); });
    // The archive gets its original bytes back while the log stays: the patch is undone, and the
    // forget is refused for that reason and not because it is still applied.
    add("forget.refused_undone", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        write_file(archive(*game), game->archives[0].original);
        return forget(*game, 0);
    });
    add("forget.refused_present", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        Bytes bytes = read_file(archive(*game));
        // The bytes are added to the patched archive and not to the original, so the patch's
        // values are still in it although its length has changed. In updated() the values are gone
        // as well, and the forget goes through.
        bytes.resize(bytes.size() + 4096, 0x22);
        write_file(archive(*game), bytes);
        return forget(*game, 0);
    });
    add("forget.refused_elsewhere", [] { return forget(*copy_of("elsewhere"), 0); });
    add("forget.refused_damaged", [] {
        // The replaced archive alone would allow the forget, so the damaged log is what the
        // refusal is about.
        const std::unique_ptr<Game> game = updated("one");
        const std::string log = in_tools(*game, "tiger_patch.log");
        write_text(log, read_text(log) + "\nnot a record");
        return forget(*game, 0);
    });
    add("forget.refused_folder", [] {
        const std::unique_ptr<Game> game = updated("one");
        // A file takes the name of the folder that forgotten logs are moved to, so the folder
        // cannot be made.
        write_text(in_tools(*game, "forgotten"), "mine");
        return forget(*game, 0);
    });
    add("forget.refused_busy", [] {
        const std::unique_ptr<Game> game = copy_of("two");
        const platform::File lock = locked_as_by_a_run(archive(*game));
        return forget(*game, 0);
    });
    add("forget.refused_unreadable", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        remove_file_for_test(archive(*game));
        make_directory(archive(*game));
        return forget(*game, 0);
    });
    // The id serves both as the key of the row and as the text to look for, and all four share the
    // "forget" sweep.
    for (const char* id : {"forget.folder_unusable", "forget.receipt_not_moved",
                           "forget.log_not_moved", "forget.not_on_disk"}) {
        add(id, faulted("forget", id));
    }

    const std::function<Made()> one_inspected =
        once("one inspected", [] { return inspected(*copy_of("one")); });
    add("logs.table", one_inspected);
    add("logs.restores_everything", one_inspected);
    add("logs.no_tools", [] {
        const TempDir dir;
        return made_by(run_captured(inspector_path(), {"logs", dir.path()}, dir.path()));
    });
    add("logs.tools_given", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        // The inspector gets the path of Tools itself in place of the game folder.
        return inspected(*game, {game->tools()});
    });
    add("logs.no_log", [] { return inspected(*copy_of("fresh")); });
    const std::function<Made()> damaged_inspected =
        once("damaged inspected", [] { return inspected(*with_damaged_second_log()); });
    add("logs.not_everything", damaged_inspected);
    add("logs.what_to_do", damaged_inspected);
    add("logs.kept_for_its_row", [] { return inspected(*copy_of("elsewhere")); });
    add("logs.tools_unwritable", with_read_only_tools("one", true));
    add("logs.archive_held", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        const platform::File lock = locked_as_by_a_run(archive(*game));
        return inspected(*game);
    });
    add("logs.run_in_progress", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        const platform::Result<platform::DirectoryLock> lock =
            platform::lock_directory(game->tools());
        EXPECT_TRUE(lock.ok()) << lock.status.reason();
        return inspected(*game);
    });
    // The scene of leftovers.order_unknown again, but made anew: that row's run belongs to the
    // reversal, and this one shows how the listing reports the same state.
    add("logs.leftovers_undecided", [] { return inspected(*two_recovered_logs()); });
    add("logs.forget_offered", [] { return inspected(*updated("one")); });
    add("logs.leftovers_recovered", [] { return inspected(*with_recovered_log()); });
    add("logs.leftovers_removed", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        write_text(in_tools(*game, "tiger_patch.log.partial"), "half");
        return inspected(*game);
    });
    add("logs.leftovers_foreign", [] {
        const std::unique_ptr<Game> game = copy_of("one");
        // A folder has the name of a half-made log. It is nothing that a patch run writes, so it
        // is told apart from the file in logs.leftovers_removed.
        make_directory(in_tools(*game, "tiger_patch.log.partial"));
        return inspected(*game);
    });
    // The forecasts use the scenes of the real runs: "two" lets the first patch be removed, "same
    // twice" refuses it, and the damaged second log is kept by a reversal down to it.
    add("logs.forecast_through", [] {
        return inspected(*copy_of("two"), {"--only", "tiger_patch.log"});
    });
    add("logs.forecast_refused", [] {
        return inspected(*copy_of("same twice"), {"--only", "tiger_patch.log"});
    });
    add("logs.forecast_keeps", [] {
        return inspected(*with_damaged_second_log(), {"--down-to", "tiger_patch1.log"});
    });
    add("logs.game_folder_unreadable", [] {
        const TempDir dir;
        return made_by(run_captured(inspector_path(), {"logs", dir.file("missing")}, dir.path()));
    });
}

// Pairs each message that has no scenario above with the reason why a run cannot bring it about
// reliably. Most of them need something to change in the middle of a run. insert() leaves an entry
// alone if its id is already in the map, so a reason given earlier stays.
void add_undo_rows_not_made(std::map<std::string, std::string>& rows) {
    rows.insert({
        {"undo.tools_unreadable", "a Tools folder its owner may not list: root lists every one"},
        {"reversal.judge_unreadable", "a read that fails while the log is judged"},
        {"reversal.log_unreadable", "a log that fails to read while it is read"},
        {"reversal.changed_while_read", "a log written to between its judgement and its undo"},
        {"only.receipt_unreadable", "a receipt that stops being readable while the run reads it"},
        {"only.log_unopenable", "a log that stops being readable while the run reads it"},
        {"only.archive_not_opened", "an archive that the run's own check opened, gone after it"},
        {"forget.receipt_moved_alone",
         "a failed move of the log, and then of its receipt back, in one run"},
        {"logs.tools_unreadable", "a Tools folder its owner may not list: root lists every one"},
    });
}

} // namespace cdrm::test
