/*
 * Moves one patch log, and its receipt if it has one, out of Tools once check_forget allows it.
 * forget_patch starts the run, finds the log, has the logs of its archive judged down to it, and
 * hands the steps and the open archive to check_forget. Only then is the destination folder made
 * and are the files moved, each under the first free name and synced at once. The receipt has to
 * go before the log, and it is moved back if the log cannot follow.
 */
#include "patchlog/forget.h"

#include "patchlog/archive_path.h"
#include "patchlog/forget_check.h"
#include "patchlog/log_format.h"
#include "patchlog/log_moves.h"
#include "patchlog/tools_run.h"
#include "patchlog/walk_forecast.h"
#include "platform/directory_listing.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/suggested_commands.h"
#include "support/text.h"

#include <algorithm>

namespace cdrm {
namespace {

// The folder the logs go to, made where it is missing; never a link or a file.
platform::Status forgotten_folder_ready(const std::string& folder) {
    // Something may appear at that name between the look and the making, so Problem::exists is no
    // failure here. The second look below decides whether what is there now can be used.
    if (platform::entry_kind(folder) == platform::EntryKind::missing) {
        const platform::Status made = platform::make_directory(folder);
        if (!made.ok() && made.problem() != platform::Problem::exists) {
            return made;
        }
    }
    switch (platform::entry_kind(folder)) {
    case platform::EntryKind::directory:
        return {};
    case platform::EntryKind::link:
        return platform::Status::failure(platform::Problem::not_regular,
                                         "it is a link, which the tool never makes");
    default:
        return platform::Status::failure(platform::Problem::not_regular, "it is not a folder");
    }
}

// "2027-01-02T20-43-32Z_tiger_patch3.log": the time of the forget first, as
// file names may not hold a colon on Windows; "..._2_..." and so on once taken.
std::string forgotten_name(const std::string& stamp, int attempt, const std::string& name) {
    // With the stamp 2027-01-02T20-43-32Z and the name tiger_patch3.log, attempt 0 adds no number
    // and attempt 2 gives 2027-01-02T20-43-32Z_3_tiger_patch3.log.
    std::string text = stamp;
    if (attempt > 0) {
        text.append("_").append(std::to_string(attempt + 1));
    }
    return text.append("_").append(name);
}

// Moves `from` into the folder under the first free name, and puts the move
// on disk: the file, and both folders.
struct Moved {
    // Read together with the name. An empty name with a failure means the file did not move; a
    // name with a failure means it moved but could not be synced; an empty name with success is
    // the untouched default, for a log without a receipt.
    platform::Status status;
    std::string to; ///< the name it took, once moved
};

// Stops at the first sync that fails. The destination folder goes before Tools, so the new entry
// is put on disk before the loss of the old one. The sync of Tools also covers the entry of a
// destination folder just made.
platform::Status put_on_disk(const std::string& moved, const std::string& folder) {
    platform::Status synced = sync_file_at(moved);
    if (synced.ok()) {
        synced = platform::sync_directory(folder);
    }
    return synced.ok() ? platform::sync_directory(tools_folder) : synced;
}

Moved move_into(const std::string& from, const std::string& folder, const std::string& stamp,
                const std::string& name) {
    bool reserve = false;
    // Only a taken name leads to another attempt, the last of which carries _100; any other
    // problem would meet the next name as well, so it ends the search.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string to = join_path(folder, forgotten_name(stamp, attempt, name));
        const platform::Status moved = move_to_free_name(from, to, reserve);
        if (moved.ok()) {
            return {put_on_disk(to, folder), to};
        }
        if (moved.problem() != platform::Problem::exists) {
            return {moved, {}};
        }
    }
    return {platform::Status::failure(platform::Problem::exists, "every name is taken"), {}};
}

// A log of that name that an earlier forget moved, for a run that finds none.
std::string forgotten_before(const std::string& folder, const std::string& name) {
    // A folder that is missing or cannot be listed counts as no earlier forget, and the caller
    // goes on to its usual answer.
    const platform::Result<std::vector<std::string>> names = platform::directory_entries(folder);
    if (!names.ok()) {
        return {};
    }
    const std::string ending = "_" + name;
    std::string found;
    for (const std::string& each : *names.value) {
        // The name must be longer than the ending, so that a stamp stands before it.
        if (each.size() > ending.size() &&
            each.compare(each.size() - ending.size(), ending.size(), ending) == 0) {
            // Names begin with the time, written from the year down, so the greatest text carries
            // the latest time.
            found = std::max(found, each);
        }
    }
    return found;
}

} // namespace

// Ends with refused when no file was moved, and with left_changed when a move was made but could
// not be finished or synced.
RunStatus forget_patch(const std::string& tiger_file_dir, const std::string& log_argument) {
    RunStatus status = RunStatus::refused;
    std::optional<ToolsRun> run = begin_tools_run(tiger_file_dir, {log_argument, "forget"}, status);
    if (!run) {
        return status;
    }
    const std::string folder = join_path(tools_folder, forgotten_folder);
    const std::string shown_folder =
        with_native_separators(join_path(run->tools_place, forgotten_folder));
    // Asked before named_log, so that repeating a forget that already went through ends as done
    // instead of as an error about a log that is not there.
    if (const std::optional<int> named = log_index_of(file_name_of(log_argument));
        named && !run->logs.has_log(*named)) {
        const std::string earlier = forgotten_before(folder, patch_log_name(*named));
        if (!earlier.empty()) {
            say("There is no %s: it was forgotten, and lies in %s as %s. Nothing was changed\n",
                patch_log_name(*named).c_str(), shown_folder.c_str(), earlier.c_str());
            return RunStatus::done;
        }
    }
    const std::optional<int> index = named_log(*run, log_argument, "forget");
    // Without an index the run is refused; when tidy_tools fails, the status it set is the answer.
    if (!index || !tidy_tools(*run, status)) {
        return index ? status : RunStatus::refused;
    }
    const std::vector<KnownLog> logs = read_known_logs(tools_folder, run->logs, *run->files);
    const KnownLog* log = known_log(logs, *index);
    if (log == nullptr) {
        say("There is no %s to forget; nothing was changed\n",
            walk_log_path(tools_folder, *index).c_str());
        return RunStatus::refused;
    }
    std::vector<WalkStep> steps;
    // Stays null when the log names no known archive or the archive was not opened. check_forget
    // accepts that, and also an empty list of steps, and refuses with a reason of its own.
    ArchiveOnDisk* opened = nullptr;
    if (log->archive_known()) {
        steps = judge_down_to(*run, log->summary.header.archive_name, *index, opened);
    }
    const ByteSource* archive = opened != nullptr ? &opened->bytes() : nullptr;
    const ForgetCheck check =
        check_forget(run->game, tools_folder, logs, *index, steps, archive, *run->files);
    if (!check.allowed) {
        say("Cannot forget %s: %s. Nothing was changed; %s\n", log->path.c_str(), check.why.c_str(),
            forget_advice(check, console_line(undo_arguments(".", patch_log_name(*index))))
                .c_str());
        // A busy archive is the one refusal with its own status, as a later run may succeed
        // without anything being changed by hand.
        return check.code == "archive_busy" ? RunStatus::busy : RunStatus::refused;
    }
    // Made only after the check has allowed the move, so a refused forget leaves no empty folder
    // behind.
    const platform::Status ready = forgotten_folder_ready(folder);
    if (!ready.ok()) {
        say("Cannot forget %s: %s cannot be made or used (%s). Nothing was changed; run again once "
            "it can\n",
            log->path.c_str(), shown_folder.c_str(), ready.reason().c_str());
        return RunStatus::refused;
    }
    // One stamp serves both files, so a log and its receipt can be matched by their time.
    std::string stamp = time_now();
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    // The receipt first, and on disk before the log moves: a log without its
    // receipt is judged as before, while a receipt without its log would be
    // taken for a leftover.
    Moved receipt;
    if (!log->receipt_path.empty()) {
        receipt = move_into(log->receipt_path, folder, stamp, file_name_of(log->receipt_path));
        // Judged by the name and not the status: a receipt that moved but could not be synced is
        // dealt with further down.
        if (receipt.to.empty()) {
            say("Cannot forget %s: its receipt could not be moved to %s (%s). Nothing was "
                "changed; run again once Tools can be written\n",
                log->path.c_str(), shown_folder.c_str(), receipt.status.reason().c_str());
            return RunStatus::refused;
        }
    }
    Moved moved;
    // The log stays where it is when the receipt's move is not known to be on disk.
    if (receipt.status.ok()) {
        moved = move_into(log->path, folder, stamp, patch_log_name(*index));
        if (moved.to.empty()) {
            // Putting the receipt back must not replace a file that has taken its old name since.
            // If that fails, Tools is no longer as the run found it, hence left_changed.
            const bool back = receipt.to.empty() ||
                              platform::move_without_replacing(receipt.to, log->receipt_path).ok();
            say("Cannot forget %s: it could not be moved to %s (%s). %s; run again once Tools can "
                "be written\n",
                log->path.c_str(), shown_folder.c_str(), moved.status.reason().c_str(),
                back ? "Nothing was changed" : "Its receipt was moved there already");
            return back ? RunStatus::refused : RunStatus::left_changed;
        }
    }
    // The first failure of the two moves, in the order they were made; success only if both are on
    // disk.
    const platform::Status synced = receipt.status.ok() ? moved.status : receipt.status;
    if (!synced.ok()) {
        say("%s was moved to %s, but the move could not be put on disk (%s), so a power cut may "
            "undo it; run the same command again\n",
            log->path.c_str(), shown_folder.c_str(), synced.reason().c_str());
        return RunStatus::left_changed;
    }
    // The name comes from the move itself, as it may carry a number; the folder is the one shown
    // to the user, not the path the tool works with.
    say_text(forgotten_words(
        log->path, check, with_native_separators(join_path(shown_folder, file_name_of(moved.to))),
        !receipt.to.empty(), false));
    return RunStatus::done;
}

} // namespace cdrm
