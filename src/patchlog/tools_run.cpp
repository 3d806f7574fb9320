/*
 * Prepares a run over a game's patch logs and answers its questions about them. begin_tools_run
 * comes first: it refuses unless the current directory is the game folder, locks Tools, lists it
 * and judges the leftovers, and the ToolsRun it returns carries the lock, the files and the list
 * of logs to the later calls. tidy_tools then makes the judged moves real, named_log checks a
 * typed name against the list, and judge_down_to forecasts the walk down to one log. Tools is
 * opened by its relative name, so the current directory must not change while a run lives.
 */
#include "patchlog/tools_run.h"

#include "patchlog/log_format.h"
#include "patchlog/walk_forecast.h"
#include "support/another_run.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/run_together.h"
#include "support/suggested_commands.h"
#include "support/text.h"

namespace cdrm {
namespace {

const char* const check_readable = "Check that the folder can be read, and run again";

// The logs are read from Tools here, while archives are opened under the first
// argument: both must be one folder, or one copy's log would restore another.
// The same run as typed in `game` as reached from here: the tool, ".", and
// the log's name with what followed it.
std::vector<std::string> same_run_in(const std::string& game,
                                     const std::vector<std::string>& after_game) {
    std::vector<std::string> arguments = {path_as_reached_from(game, tool_program()), "."};
    // Only the first argument is taken for a log: {"Tools/tiger_patch3.log", "x"} adds
    // "tiger_patch3.log" and "x" after the ".".
    for (std::size_t i = 0; i < after_game.size(); ++i) {
        // The tool reads only the log's name, and a path given here may not
        // lead there from the game folder.
        arguments.push_back(i == 0 ? file_name_of(after_game[i]) : after_game[i]);
    }
    return arguments;
}

// Asks the platform whether "." and the argument are one entry, rather than comparing their text,
// since one folder can be spelled in several ways. When that cannot be answered the run is refused
// as well, with a different message.
Outcome check_one_folder(const std::string& tiger_file_dir,
                         const std::vector<std::string>& after_game) {
    const platform::Result<bool> same = platform::same_entry(".", tiger_file_dir);
    if (!same.ok()) {
        return Outcome::stop(
            formatted("Cannot find the game folder %s (%s); nothing was changed\nStart the tool in "
                      "the game folder, the one that holds Tools and the bigfile archives, with . "
                      "as the first argument\n",
                      tiger_file_dir.c_str(), same.status.reason().c_str()) +
            run_together_hint({tiger_file_dir}));
    }
    if (!*same.value) {
        return Outcome::stop(formatted(
            "The game folder %s is not the folder this run was started in (%s). The reversal "
            "reads the patch logs in Tools of the folder it is started in and restores the "
            "archives of the game folder, so both must be one: start it in the game folder with "
            "that folder as the first argument. Nothing was changed\nTo run it there, type in "
            "this folder: %s\n",
            tiger_file_dir.c_str(), platform::current_directory().c_str(),
            typed_in_this_folder(tiger_file_dir, same_run_in(tiger_file_dir, after_game)).c_str()));
    }
    return Outcome::success();
}

} // namespace

std::string logs_present(const std::string& tools_place, const LogFolder& folder) {
    if (folder.indexes.empty()) {
        return formatted("There is no patch log in %s, so there is nothing to undo, remove or "
                         "forget\n",
                         tools_place.c_str());
    }
    std::string list;
    // The separator goes before each name but the first: indexes 2 and 5 give "tiger_patch2.log,
    // tiger_patch5.log", in the order the folder lists them.
    for (const int index : folder.indexes) {
        list += (list.empty() ? "" : ", ") + patch_log_name(index);
    }
    return formatted("The patch logs in %s: %s. Give one of these names, and run again\n",
                     tools_place.c_str(), list.c_str());
}

std::optional<ToolsRun> begin_tools_run(const std::string& tiger_file_dir,
                                        const std::vector<std::string>& after_game,
                                        RunStatus& status) {
    // Set first, so that each early return below reports a refusal; only the busy case replaces
    // it. It is still `refused` when a run is returned, so the caller must set the final status
    // itself.
    status = RunStatus::refused;
    const Outcome one_folder = check_one_folder(tiger_file_dir, after_game);
    if (!one_folder.ok()) {
        say_text(one_folder.message());
        return std::nullopt;
    }
    ToolsRun run;
    const std::string here = with_native_separators(platform::current_directory());
    run.tools_place = with_native_separators(join_path(here, tools_folder));
    platform::Result<platform::DirectoryLock> lock = platform::lock_directory(tools_folder);
    if (!lock.ok() && lock.status.problem() == platform::Problem::busy) {
        const Outcome busy = another_run_holds(run.tools_place);
        say_text(busy.message());
        status = busy.status();
        return std::nullopt;
    }
    // A missing Tools is let through here: its status is carried into `folder` below, where the
    // message can say where the game folder is.
    if (!lock.ok() && lock.status.problem() != platform::Problem::not_found) {
        say("Cannot lock %s against other runs (%s); nothing was changed\nCheck that the folder "
            "can be opened, and run again\n",
            run.tools_place.c_str(), lock.status.reason().c_str());
        return std::nullopt;
    }
    // No run goes on unlocked, and without a Tools folder this is no game folder.
    platform::Result<LogFolder> folder =
        lock.ok() ? list_log_folder(tools_folder)
                  : platform::Result<LogFolder>{lock.status, std::nullopt};
    if (!folder.ok() && (folder.status.problem() == platform::Problem::not_found ||
                         folder.status.problem() == platform::Problem::not_regular)) {
        say("There is no Tools folder in %s, so no patch log can be found there and nothing was "
            "changed; %s\n",
            here.c_str(),
            where_the_game_folder_is(".", here, [&after_game](const std::string& game) {
                return same_run_in(game, after_game);
            }).c_str());
        return std::nullopt;
    }
    if (!folder.ok()) {
        say("Cannot read the folder %s (%s); nothing was changed\n%s\n", run.tools_place.c_str(),
            folder.status.reason().c_str(), check_readable);
        return std::nullopt;
    }
    // The lock is there to take: a failed one gave `folder` its own failed status, and one of the
    // returns above caught it. Moving it into `run` ties it to the run's life instead of to this
    // function's.
    run.lock = std::move(*lock.value);
    // Under the lock no other run is making these: they are what stopped runs left.
    run.game = full_folder_path(tiger_file_dir);
    run.files = std::make_unique<FilesOnDisk>(tools_folder);
    run.leftovers = judge_leftovers(run.game, tools_folder, *folder.value, *run.files);
    // This is the list as it will be after tidying, and nothing has been moved yet. Until
    // tidy_tools has run, a log named here may still lie in Tools under another name.
    run.logs = run.leftovers.after;
    if (!run.leftovers.undecidable.empty()) {
        say("%s\n", run.leftovers.undecidable.c_str());
        return std::nullopt;
    }
    return run;
}

// The folder part of the argument is dropped, so Other/tiger_patch3.log means index 3 in this
// run's Tools. The index is tested as an optional, not as a number, so that an index of 0 would
// not be taken for a bad name.
std::optional<int> named_log(const ToolsRun& run, const std::string& log_argument,
                             const char* what_for) {
    const std::optional<int> index = log_index_of(file_name_of(log_argument));
    if (!index) {
        say("%s is not the name of a patch log; did you mean tiger_patchN.log? Nothing was "
            "changed\n",
            log_argument.c_str());
        say_text(logs_present(run.tools_place, run.logs));
        return std::nullopt;
    }
    if (!run.logs.has_log(*index)) {
        say("There is no %s to %s; nothing was changed\n",
            with_native_separators(join_path(run.tools_place, patch_log_name(*index))).c_str(),
            what_for);
        say_text(logs_present(run.tools_place, run.logs));
        return std::nullopt;
    }
    return index;
}

// Must come before anything opens logs by the names in `run.logs`. On success `status` is left as
// it was.
bool tidy_tools(ToolsRun& run, RunStatus& status) {
    std::string said;
    const Outcome tidied = carry_out_leftovers(run.leftovers, tools_folder, run.tools_place, said);
    // Printed before the outcome is tested, so that it is shown even when the tidying stopped.
    say_text(said);
    if (!tidied.ok()) {
        say_text(tidied.message());
        status = tidied.status();
        return false;
    }
    // Without moves the list from begin_tools_run still holds. After moves the folder is read
    // again, so that the run goes on from what is on disk and not from the predicted list.
    if (!run.leftovers.moves.empty()) {
        const platform::Result<LogFolder> logs = list_log_folder(tools_folder);
        if (!logs.ok()) {
            say("Cannot read the folder %s (%s); nothing was changed\n%s\n",
                run.tools_place.c_str(), logs.status.reason().c_str(), check_readable);
            status = RunStatus::refused;
            return false;
        }
        run.logs = *logs.value;
    }
    return true;
}

// Runs the reversal's walk through a ForecastMedium whose archives come from the run's own files.
// The medium gets no leftover plan, so it opens logs under the names in `run.logs`, and any moves
// must have been made before. `archive` is written only when an archive opens, so the caller
// should set it to null first.
std::vector<WalkStep> judge_down_to(ToolsRun& run, const std::string& archive_name, int index,
                                    ArchiveOnDisk*& archive) {
    FilesOnDisk& files = *run.files;
    // The empty status makes each imagined deletion succeed, so no step is held back by a log that
    // could not be deleted.
    ForecastMedium forecast(
        {}, [&files, &archive](const std::string& path) -> platform::Result<const ByteSource*> {
            platform::Result<ArchiveOnDisk*> opened = files.archive_on_disk(path);
            if (!opened.ok()) {
                return {opened.status, {}};
            }
            archive = *opened.value;
            return {{}, &archive->bytes()};
        });
    // With index 4, the logs 6, 5 and 4 of the archive are covered, newest first, so log 4 is
    // judged with 6 and 5 already undone.
    WalkScope scope = WalkScope::down_to(index);
    scope.archive = archive_name;
    return forecast_steps(run.game, tools_folder, run.logs, forecast, scope);
}

// An empty argument is quoted too, as it would otherwise vanish from the command line: it becomes
// "", and a b becomes "a b", while a.log stays bare.
std::string console_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t&;|<>()$`'\"") == std::string::npos) {
        return argument;
    }
    return "\"" + argument + "\"";
}

} // namespace cdrm
