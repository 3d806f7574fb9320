#include "inject/patch_log_file.h"

#include "patchlog/leftovers.h"
#include "patchlog/log_folder.h"
#include "patchlog/log_format.h"
#include "patchlog/log_moves.h"
#include "patchlog/receipt.h"
#include "patchlog/reversal_walk.h"
#include "platform/files.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>
#include <vector>

namespace cdrm {
namespace {

// Removes a temporary file of this run's; one that stays (held by another
// program) holds no undo, and the message says so.
std::string remove_temporary(const std::string& temporary) {
    const platform::Status removed = platform::remove_file(temporary);
    return removed.ok() || removed.problem() == platform::Problem::not_found
               ? std::string()
               : formatted("%s could not be removed (%s); it holds no undo, as the "
                           "archive was not changed. Delete it by hand\n",
                           temporary.c_str(), removed.reason().c_str());
}

std::string log_path(const std::string& tools, int index) {
    return join_path(tools, patch_log_name(index));
}

// What the leftovers in Tools are, judged before anything is written: a
// half-made log that holds an undo is the newest log, and a new one goes above.
using Judged = ToolsJudgement;

int next_index(const Judged& judged) {
    return judged.folder.ok() ? judged.leftovers.after.next_index() : 0;
}

Outcome log_can_be_named(const std::string& tools, const Judged& judged) {
    if (!judged.leftovers.undecidable.empty()) {
        return Outcome::stop(judged.leftovers.undecidable + "\n");
    }
    if (next_index(judged) > max_log_index) {
        return Outcome::stop(formatted(
            "Cannot patch: the next patch log in %s would be %s, beyond %s, the last that the "
            "reversal and cdrm_inspect read; nothing was changed. Undo the patches there, or "
            "move the logs with the highest numbers out of it, then patch again\n",
            with_native_separators(tools).c_str(), patch_log_name(max_log_index + 1).c_str(),
            patch_log_name(max_log_index).c_str()));
    }
    return Outcome::success();
}

// Writes the text whole and synced under the first free one of `name`,
// `name`1, ...: the path it went to, or why not, told of `shown` when the file
// could not even be made (the log's name, as the user knows it).
Staged<std::string> write_whole(const std::string& tools, const char* name,
                                const LogTextWriter& write_text, const std::string& shown) {
    const PartialFile written = write_partial(tools, name, write_text);
    if (!written.made) {
        return Staged<std::string>::stopped(log_not_created(shown, written.status.reason()));
    }
    if (!written.status.ok()) {
        return Staged<std::string>::stopped(
            log_not_created(written.path, written.status.reason()) +
            remove_temporary(written.path));
    }
    return Staged<std::string>::done(written.path);
}

} // namespace

std::string log_not_created(const std::string& path, const std::string& reason) {
    return formatted("\nLog file could not be created\n%s: %s\nNothing was changed. Check that "
                     "the game's Tools folder can be written and its drive has space, and run "
                     "again\n",
                     path.c_str(), reason.c_str());
}

ToolsJudgement judge_tools(const std::string& tiger_file_dir) {
    const std::string tools = tools_folder_of(tiger_file_dir);
    ToolsJudgement judged{list_log_folder(tools), {}};
    if (judged.folder.ok()) {
        FilesToRead files;
        judged.leftovers =
            judge_leftovers(full_folder_path(tiger_file_dir), tools, *judged.folder.value, files);
    }
    return judged;
}

std::string choose_patch_log_path(const std::string& tiger_file_dir) {
    const std::string tools = tools_folder_of(tiger_file_dir);
    return log_path(tools, std::min(next_index(judge_tools(tiger_file_dir)), max_log_index));
}

Outcome patch_log_can_be_made(const std::string& tiger_file_dir, const ToolsJudgement& tools) {
    return log_can_be_named(tools_folder_of(tiger_file_dir), tools);
}

Outcome patch_log_can_be_made(const std::string& tiger_file_dir) {
    return patch_log_can_be_made(tiger_file_dir, judge_tools(tiger_file_dir));
}

Staged<std::string> create_patch_log(const std::string& tiger_file_dir, const ToolsJudgement& found,
                                     const LogTextWriter& write_text, const std::string& receipt) {
    using Made = Staged<std::string>;
    const std::string tools = tools_folder_of(tiger_file_dir);
    Judged judged = found;
    Outcome nameable = log_can_be_named(tools, judged);
    if (!nameable.ok()) {
        return {std::move(nameable), {}};
    }
    std::string said;
    Outcome tidied =
        carry_out_leftovers(judged.leftovers, tools, with_native_separators(tools), said);
    say_text(said);
    if (!tidied.ok()) {
        return {std::move(tidied), {}};
    }
    if (!judged.leftovers.moves.empty()) {
        judged = judge_tools(tiger_file_dir);
    }
    const std::string shown = log_path(tools, next_index(judged));
    Staged<std::string> log_partial = write_whole(tools, log_partial_base, write_text, shown);
    if (!log_partial.ok()) {
        return Made::stopped(log_partial.outcome.message());
    }
    const LogTextWriter write_receipt = [&](platform::File& file) {
        return file.write_all(0, receipt.data(), receipt.size());
    };
    Staged<std::string> receipt_partial =
        write_whole(tools, receipt_partial_base, write_receipt, shown);
    if (!receipt_partial.ok()) {
        return Made::stopped(receipt_partial.outcome.message() +
                             remove_temporary(*log_partial.value));
    }
    // The receipt takes its name first, so that a log never appears without
    // it. A name taken between the choice and the move (by anyone) is never
    // replaced: the log takes the index above it.
    bool reserve = false;
    for (int index = next_index(judged);; ++index) {
        if (index > max_log_index) {
            return Made::stopped(log_not_created(shown, "no log name is left above the logs "
                                                        "there") +
                                 remove_temporary(*log_partial.value) +
                                 remove_temporary(*receipt_partial.value));
        }
        const std::string path = log_path(tools, index);
        const std::string receipt_path = receipt_name(path);
        platform::Status moved = move_to_free_name(*receipt_partial.value, receipt_path, reserve);
        if (moved.ok()) {
            moved = move_to_free_name(*log_partial.value, path, reserve);
            if (!moved.ok()) {
                // Back under its temporary name, to try the next index.
                (void)platform::move_replacing(receipt_path, *receipt_partial.value);
            }
        }
        if (moved.ok()) {
            // The names must be on disk before the archive changes, or a power
            // cut could keep the changes and lose the log.
            const platform::Status synced = platform::sync_directory(tools);
            if (!synced.ok()) {
                (void)platform::remove_file(path);
                (void)platform::remove_file(receipt_path);
                return Made::stopped(log_not_created(path, synced.reason()));
            }
            return Made::done(path);
        }
        if (moved.problem() != platform::Problem::exists) {
            // The temporary names are the ones the system refused to move.
            return Made::stopped(log_not_created(*log_partial.value, moved.reason()) +
                                 remove_temporary(*log_partial.value) +
                                 remove_temporary(*receipt_partial.value));
        }
    }
}

} // namespace cdrm
