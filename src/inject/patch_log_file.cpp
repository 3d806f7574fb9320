#include "inject/patch_log_file.h"

#include "patchlog/log_format.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/text.h"

namespace cdrm {
namespace {

// Temporary names that no log name can be; another run cannot be making one
// at the same time, as the game folder is locked.
constexpr int temporary_names = 100;

std::string could_not_create(const std::string& path, const std::string& reason) {
    return formatted("\nLog file could not be created\n%s: %s\n", path.c_str(), reason.c_str());
}

// Removes the temporary log; one that stays (held by another program) holds no
// undo, and the message says so.
std::string remove_temporary(const std::string& temporary) {
    const platform::Status removed = platform::remove_file(temporary);
    return removed.ok() || removed.problem() == platform::Problem::not_found
               ? std::string()
               : formatted("%s could not be removed (%s); it holds no undo, as the "
                           "archive was not changed. Delete it by hand\n",
                           temporary.c_str(), removed.reason().c_str());
}

} // namespace

std::string choose_patch_log_path(const std::string& tiger_file_dir) {
    for (int index = 0;; ++index) {
        std::string path = join_path(tools_folder_of(tiger_file_dir), patch_log_name(index));
        if (!file_exists(path)) {
            return path;
        }
    }
}

Staged<std::string> create_patch_log(const std::string& tiger_file_dir, const std::string& text) {
    const std::string tools = tools_folder_of(tiger_file_dir);
    std::string temporary;
    platform::Result<platform::File> file;
    for (int attempt = 0; attempt < temporary_names; ++attempt) {
        temporary = join_path(tools, "tiger_patch.log.partial" +
                                         (attempt == 0 ? std::string() : decimal_text(attempt)));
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
        return Staged<std::string>::stopped(could_not_create(temporary, written.reason()) +
                                            remove_temporary(temporary));
    }
    // A name taken between the choice and the move (by anyone) is never replaced.
    for (;;) {
        const std::string path = choose_patch_log_path(tiger_file_dir);
        const platform::Status moved = platform::move_without_replacing(temporary, path);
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
            // The temporary name is the one the system refused to move.
            return Staged<std::string>::stopped(could_not_create(temporary, moved.reason()) +
                                                remove_temporary(temporary));
        }
    }
}

} // namespace cdrm
