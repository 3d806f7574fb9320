#include "inject/patch_log_file.h"

#include "patchlog/log_folder.h"
#include "patchlog/log_format.h"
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
    return formatted("\nLog file could not be created\n%s: %s\n", path.c_str(), reason.c_str());
}

int next_index(const std::string& tools) {
    const platform::Result<LogFolder> folder = list_log_folder(tools);
    return folder.ok() ? folder.value->next_index() : 0;
}

std::string log_path(const std::string& tools, int index) {
    return tools + "/" + patch_log_name(index);
}

// Half-made logs of stopped runs hold no undo: the log's name never appeared.
void remove_leftovers(const std::string& tools) {
    const platform::Result<LogFolder> folder = list_log_folder(tools);
    if (!folder.ok()) {
        return;
    }
    std::vector<std::string> removed;
    for (const std::string& name : folder.value->partials) {
        if (platform::remove_file(tools + "/" + name).ok()) {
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

} // namespace

std::string choose_patch_log_path(const std::string& tiger_file_dir) {
    const std::string tools = tiger_file_dir + "/Tools";
    return log_path(tools, next_index(tools));
}

Staged<std::string> create_patch_log(const std::string& tiger_file_dir, const std::string& text) {
    const std::string tools = tiger_file_dir + "/Tools";
    remove_leftovers(tools);
    std::string temporary;
    platform::Result<platform::File> file;
    for (int attempt = 0; attempt < temporary_names; ++attempt) {
        temporary =
            tools + "/tiger_patch.log.partial" + (attempt == 0 ? "" : decimal_text(attempt));
        file = platform::create_new(temporary);
        if (file.ok() || file.status.problem() != platform::Problem::exists) {
            break;
        }
    }
    if (!file.ok()) {
        return Staged<std::string>::stopped(
            could_not_create(choose_patch_log_path(tiger_file_dir), file.status.reason()));
    }
    platform::Status written = file.value->write_all(0, text.data(), text.size());
    if (written.ok()) {
        written = file.value->sync();
    }
    file.value->close();
    if (!written.ok()) {
        (void)platform::remove_file(temporary);
        return Staged<std::string>::stopped(could_not_create(temporary, written.reason()));
    }
    // A name taken between the choice and the move (by anyone) is never replaced:
    // the log takes the index above it.
    bool reserve = false;
    for (int index = next_index(tools);; ++index) {
        const std::string path = log_path(tools, index);
        platform::Status moved = reserve ? move_over_reservation(temporary, path)
                                         : platform::move_without_replacing(temporary, path);
        if (!moved.ok() && moved.problem() == platform::Problem::unsupported) {
            reserve = true;
            moved = move_over_reservation(temporary, path);
        }
        if (moved.ok()) {
            // The name must be on disk before the archive changes, or a power cut
            // could keep the changes and lose the log.
            const platform::Status synced = platform::sync_directory(tools);
            if (!synced.ok()) {
                (void)platform::remove_file(path);
                return Staged<std::string>::stopped(could_not_create(path, synced.reason()));
            }
            return Staged<std::string>::done(path);
        }
        if (moved.problem() != platform::Problem::exists) {
            (void)platform::remove_file(temporary);
            return Staged<std::string>::stopped(could_not_create(path, moved.reason()));
        }
    }
}

} // namespace cdrm
