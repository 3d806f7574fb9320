/*
 * Removes one patch from its archive while the newer patches stay, or hands it to the ordinary
 * reversal when it is the newest. remove_only opens a run on the Tools folder, has the patch
 * classified and then judged in a forecast walk, and writes only after every check has passed. The
 * removal goes into the receipt first and the old values into the archive second. That order lets
 * a stopped run be repeated: the next one finds the record and finishes the writing.
 */
#include "patchlog/remove_only.h"

#include "patchlog/archive_path.h"
#include "patchlog/log_format.h"
#include "patchlog/log_moves.h"
#include "patchlog/removal_check.h"
#include "patchlog/reversal.h"
#include "patchlog/tools_run.h"
#include "patchlog/walk_forecast.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/version.h"

namespace cdrm {
namespace {

// Writes the receipt with its removal under a temporary name and moves it over
// the receipt, then puts the name on disk: before the archive changes.
// The receipt's text; closed again, as Windows moves no file over an open one.
platform::Result<std::string> receipt_text_of(const std::string& path) {
    platform::Result<ReadableFile> file = open_for_reading(path);
    if (!file.ok()) {
        return {file.status, {}};
    }
    // The buffer takes the size of the file, and a read that fails gives no text at all, so a cut
    // receipt never gets rewritten as if it were whole.
    std::string text(static_cast<std::size_t>(file.value->size()), '\0');
    if (!file.value->read(0, text.data(), text.size())) {
        return {platform::Status::failure(platform::Problem::other, "a read failed"), {}};
    }
    return {{}, std::move(text)};
}

// Builds the new text from the receipt as it is on disk now, writes it to a partial file and moves
// that over the receipt. Until the move the old receipt stays as it was, so a failure up to there
// stops with nothing changed.
Outcome record_removal(const KnownLog& log, const Removal& removal) {
    const platform::Result<std::string> text = receipt_text_of(log.receipt_path);
    const std::optional<std::string> with_removal =
        text.ok() ? receipt_text_with_removal(*text.value, removal) : std::nullopt;
    // Covers both a receipt that could not be read and one whose text is no JSON object; the
    // message picks its reason by `text`.
    if (!with_removal) {
        return Outcome::stop(formatted(
            "Cannot read %s again (%s); nothing was changed\nCheck that it can be read, and run "
            "again\n",
            log.receipt_path.c_str(),
            text.ok() ? "it is no JSON document" : text.status.reason().c_str()));
    }
    const PartialFile written =
        write_partial(tools_folder, receipt_partial_base, [&](platform::File& partial) {
            return partial.write_all(0, with_removal->data(), with_removal->size());
        });
    platform::Status moved = written.status;
    // The move runs only after a complete write, and `moved` carries the first failure of the two
    // to the one handler below.
    if (moved.ok()) {
        moved = platform::move_replacing(written.path, log.receipt_path);
    }
    if (!moved.ok()) {
        std::string left;
        // Clears away the partial file if one was made. Finding it gone already is as good as
        // removing it, so not_found adds nothing to the message.
        if (written.made) {
            const platform::Status removed = platform::remove_file(written.path);
            if (!removed.ok() && removed.problem() != platform::Problem::not_found) {
                left = formatted(" %s could not be removed (%s); it holds no undo, and the next "
                                 "run removes it.",
                                 written.path.c_str(), removed.reason().c_str());
            }
        }
        return Outcome::stop(formatted("Cannot record the removal in %s (%s); nothing was "
                                       "changed.%s Run again once Tools can be written\n",
                                       log.receipt_path.c_str(), moved.reason().c_str(),
                                       left.c_str()));
    }
    // The directory is synced for the new name and the file for its content. The receipt already
    // states the removal by now, so a failure here is a stop after a change, unlike those above.
    platform::Status synced = platform::sync_directory(tools_folder);
    if (synced.ok()) {
        synced = sync_file_at(log.receipt_path);
    }
    if (!synced.ok()) {
        return Outcome::stop_after_change(formatted(
            "The removal recorded in %s could not be put on disk (%s); the archive was not "
            "changed. Run the same command again\n",
            log.receipt_path.c_str(), synced.reason().c_str()));
    }
    return Outcome::success();
}

} // namespace

// Returns left_changed when the removal is on record but the old values could not be written,
// which the same command can then complete.
RunStatus remove_only(const std::string& invocation, const std::string& tiger_file_dir,
                      const std::string& log_argument) {
    RunStatus status = RunStatus::refused;
    std::optional<ToolsRun> run = begin_tools_run(tiger_file_dir, {log_argument, "only"}, status);
    if (!run) {
        return status;
    }
    const std::optional<int> index = named_log(*run, log_argument, "remove");
    // tidy_tools runs only once the argument has named a log. The return below tells the two
    // failures apart, as only tidy_tools sets `status`.
    if (!index || !tidy_tools(*run, status)) {
        return index ? status : RunStatus::refused;
    }
    if (!run->logs.has_log(*index)) {
        say("There is no %s to remove; nothing was changed\n",
            with_native_separators(join_path(run->tools_place, patch_log_name(*index))).c_str());
        return RunStatus::refused;
    }
    const std::vector<KnownLog> logs = read_known_logs(tools_folder, run->logs, *run->files);
    RemovalCheck check = classify_removal(run->game, tools_folder, logs, *index);
    // Nothing newer of its archive has to stay, so the walk can undo this log alone in the usual
    // way.
    if (check.verdict == RemovalCheck::Verdict::newest) {
        return walk_and_print(*run, WalkScope::only(*index));
    }
    const KnownLog& log = *known_log(logs, *index);
    std::string archive_path;
    ArchiveOnDisk* archive = nullptr;
    // Already removed and finish can come only from check_removal, so the path is filled whenever
    // a later message uses it. A refusal by classify_removal leaves it empty, and that message
    // does not print it.
    if (check.verdict == RemovalCheck::Verdict::remove) {
        archive_path = reversal_archive_path(run->game, log.summary.header.archive_name);
        const std::vector<WalkStep> steps =
            judge_down_to(*run, log.summary.header.archive_name, *index, archive);
        check_removal(check, logs, *index, steps, *run->files);
    }
    const std::string undo_command = console_argument(invocation) + " " +
                                     console_argument(tiger_file_dir) + " " +
                                     patch_log_name(*index);
    switch (check.verdict) {
    // Returned above; the case is here so that the switch names every verdict.
    case RemovalCheck::Verdict::newest:
        break;
    case RemovalCheck::Verdict::refused:
        say("Cannot remove %s alone, keeping the newer patches: %s. Nothing was changed; %s\n",
            log.path.c_str(), check.why.c_str(), removal_advice(check, undo_command).c_str());
        // A busy archive is worth another try later, so it has its own status.
        return check.code == "archive_busy" ? RunStatus::busy : RunStatus::refused;
    case RemovalCheck::Verdict::already_removed:
        say_text(already_removed_words(log.path, archive_path, check.newer, false));
        return RunStatus::done;
    case RemovalCheck::Verdict::remove:
    case RemovalCheck::Verdict::finish:
        break;
    }
    std::vector<std::string> newer_names;
    for (const int each : check.newer) {
        newer_names.push_back(patch_log_name(each));
    }
    say("Removing %s alone, keeping the newer %s of %s\n", log.path.c_str(),
        spoken_list(newer_names).c_str(), archive_path.c_str());
    // Skipped for finish: the receipt already holds the removal, and its time, archive size and
    // newer logs stay those of the first run.
    if (check.verdict == RemovalCheck::Verdict::remove) {
        Removal removal;
        removal.time = time_now();
        removal.tool_version = tool_version;
        removal.archive_size = static_cast<std::uint32_t>(archive->bytes().size());
        for (const int newer : check.newer) {
            removal.newer_logs.push_back(patch_log_name(newer));
        }
        // Must succeed before the archive is touched. Old values written without a record would
        // make the patch look partly undone, and a later run would refuse it instead of finishing.
        const Outcome recorded = record_removal(log, removal);
        if (!recorded.ok()) {
            say_text(recorded.message());
            return recorded.status();
        }
    }
    // From here on a failure returns left_changed, since the receipt records a removal that the
    // archive does not show yet.
    platform::Result<ReadableFile> text = run->files->open_log(log.path);
    if (!text.ok()) {
        say("Cannot open %s again (%s); its removal is recorded and its archive was not changed. "
            "Run the same command again\n",
            log.path.c_str(), text.status.reason().c_str());
        return RunStatus::left_changed;
    }
    if (archive == nullptr) {
        say("%s could not be opened; nothing was written to it, though the removal is recorded. "
            "Run the same command again\n",
            archive_path.c_str());
        return RunStatus::left_changed;
    }
    // Puts back the old values from the log's records; the appended block stays for the newer
    // patches. If this stops midway, the next run gets the finish verdict and comes here again
    // without recording anew.
    const Outcome written =
        archive->write_old_values(PatchLog{&*text.value, log.summary}, log.path);
    if (!written.ok()) {
        say_text(written.message());
        return RunStatus::left_changed;
    }
    say_text(removal_words(log.path, archive_path, log.summary.header, check.newer, false));
    return RunStatus::done;
}

} // namespace cdrm
