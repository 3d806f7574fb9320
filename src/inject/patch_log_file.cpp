#include "inject/patch_log_file.h"

#include "patchlog/log_folder.h"
#include "patchlog/log_format.h"
#include "patchlog/receipt.h"
#include "patchlog/reversal_walk.h"
#include "platform/files.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/text.h"

#include <vector>

namespace cdrm {
namespace {

// Temporary names that no log name can be; another run cannot be making one
// at the same time, as the game folder is locked.
constexpr int temporary_names = 100;

std::string could_not_create(const std::string& path, const std::string& reason) {
    return formatted("\nLog file could not be created\n%s: %s\nNothing was changed. Check that "
                     "the game's Tools folder can be written and its drive has space, and run "
                     "again\n",
                     path.c_str(), reason.c_str());
}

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

int next_index(const std::string& tools) {
    const platform::Result<LogFolder> folder = list_log_folder(tools);
    return folder.ok() ? folder.value->next_index() : 0;
}

std::string log_path(const std::string& tools, int index) {
    return join_path(tools, patch_log_name(index));
}

// Half-made logs of stopped runs hold no undo: the log's name never appeared.
void remove_leftovers(const std::string& tools) {
    const platform::Result<LogFolder> folder = list_log_folder(tools);
    if (!folder.ok()) {
        return;
    }
    std::vector<std::string> removed;
    std::vector<std::string> leftovers = folder.value->partials;
    leftovers.insert(leftovers.end(), folder.value->orphans.begin(), folder.value->orphans.end());
    for (const std::string& name : leftovers) {
        if (platform::remove_file(join_path(tools, name)).ok()) {
            removed.push_back(name);
        }
    }
    say_text(leftovers_removed_text(with_native_separators(tools), removed));
}

// Where a file system cannot refuse a taken name in a move, the name is first
// taken by an empty file made exclusively, and the log is moved over it: safe
// under the lock, and an empty log left by a power cut holds no undo.
platform::Status move_over_reservation(const std::string& temporary, const std::string& path) {
    platform::Result<platform::File> reservation = platform::create_new(path);
    if (!reservation.ok()) {
        return reservation.status;
    }
    reservation.value->close();
    platform::Status moved = platform::move_replacing(temporary, path);
    if (!moved.ok()) {
        (void)platform::remove_file(path);
    }
    return moved;
}

// Writes the text whole and synced under the first free one of `name`,
// `name`1, ...: the path it went to, or why not, told of `shown` when the file
// could not even be made (the log's name, as the user knows it).
Staged<std::string> write_whole(const std::string& tools, const std::string& name,
                                const LogTextWriter& write_text, const std::string& shown) {
    std::string path;
    platform::Result<platform::File> file;
    for (int attempt = 0; attempt < temporary_names; ++attempt) {
        path = join_path(tools, name + (attempt == 0 ? std::string() : decimal_text(attempt)));
        file = platform::create_new(path);
        if (file.ok() || file.status.problem() != platform::Problem::exists) {
            break;
        }
    }
    if (!file.ok()) {
        return Staged<std::string>::stopped(could_not_create(shown, file.status.reason()));
    }
    platform::Status written = write_text(*file.value);
    if (written.ok()) {
        written = file.value->sync();
    }
    file.value->close();
    if (!written.ok()) {
        return Staged<std::string>::stopped(could_not_create(path, written.reason()) +
                                            remove_temporary(path));
    }
    return Staged<std::string>::done(path);
}

// Moves a finished file to its name, never over another file; `reserve` is set
// for good once the file system turns out to need a reservation.
platform::Status move_into(const std::string& from, const std::string& to, bool& reserve) {
    platform::Status moved =
        reserve ? move_over_reservation(from, to) : platform::move_without_replacing(from, to);
    if (!moved.ok() && moved.problem() == platform::Problem::unsupported) {
        reserve = true;
        moved = move_over_reservation(from, to);
    }
    return moved;
}

} // namespace

std::string choose_patch_log_path(const std::string& tiger_file_dir) {
    const std::string tools = tools_folder_of(tiger_file_dir);
    return log_path(tools, next_index(tools));
}

Staged<std::string> create_patch_log(const std::string& tiger_file_dir,
                                     const LogTextWriter& write_text, const std::string& receipt) {
    using Made = Staged<std::string>;
    const std::string tools = tools_folder_of(tiger_file_dir);
    remove_leftovers(tools);
    const std::string shown = choose_patch_log_path(tiger_file_dir);
    Staged<std::string> log_partial =
        write_whole(tools, "tiger_patch.log.partial", write_text, shown);
    if (!log_partial.ok()) {
        return Made::stopped(log_partial.outcome.message());
    }
    const LogTextWriter write_receipt = [&](platform::File& file) {
        return file.write_all(0, receipt.data(), receipt.size());
    };
    Staged<std::string> receipt_partial =
        write_whole(tools, "tiger_patch.log.json.partial", write_receipt, shown);
    if (!receipt_partial.ok()) {
        return Made::stopped(receipt_partial.outcome.message() +
                             remove_temporary(*log_partial.value));
    }
    // The receipt takes its name first, so that a log never appears without
    // it. A name taken between the choice and the move (by anyone) is never
    // replaced: the log takes the index above it.
    bool reserve = false;
    for (int index = next_index(tools);; ++index) {
        const std::string path = log_path(tools, index);
        const std::string receipt_path = receipt_name(path);
        platform::Status moved = move_into(*receipt_partial.value, receipt_path, reserve);
        if (moved.ok()) {
            moved = move_into(*log_partial.value, path, reserve);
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
                return Made::stopped(could_not_create(path, synced.reason()));
            }
            return Made::done(path);
        }
        if (moved.problem() != platform::Problem::exists) {
            // The temporary names are the ones the system refused to move.
            return Made::stopped(could_not_create(*log_partial.value, moved.reason()) +
                                 remove_temporary(*log_partial.value) +
                                 remove_temporary(*receipt_partial.value));
        }
    }
}

} // namespace cdrm
