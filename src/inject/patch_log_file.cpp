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

} // namespace

std::string choose_patch_log_path(const std::string& tiger_file_dir) {
    for (int index = 0;; ++index) {
        std::string path = tiger_file_dir + "/Tools/" + patch_log_name(index);
        if (!file_exists(path)) {
            return path;
        }
    }
}

Staged<std::string> create_patch_log(const std::string& tiger_file_dir,
                                     const LogTextWriter& write_text) {
    const std::string tools = tiger_file_dir + "/Tools";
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
    platform::Status written = write_text(*file.value);
    if (written.ok()) {
        written = file.value->sync();
    }
    file.value->close();
    if (!written.ok()) {
        (void)platform::remove_file(temporary);
        return Staged<std::string>::stopped(could_not_create(temporary, written.reason()));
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
            (void)platform::remove_file(temporary);
            return Staged<std::string>::stopped(could_not_create(path, moved.reason()));
        }
    }
}

} // namespace cdrm
