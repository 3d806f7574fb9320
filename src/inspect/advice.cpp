/*
 * Builds the commands that reports suggest, and picks the game folder when none is given. Each
 * command is made as an argument list first, and its display text is derived from that same list,
 * so the two agree.
 */
#include "inspect/advice.h"

#include "patchlog/log_folder.h"

#include "platform/directory_listing.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/suggested_commands.h"

namespace cdrm::inspect {
namespace {

bool same_folder(const std::string& a, const std::string& b) {
    const platform::Result<bool> same = platform::same_entry(a, b);
    // A comparison that fails counts as a different folder.
    return same.ok() && *same.value;
}

bool holds_patch_log(const std::string& folder) {
    const platform::Result<LogFolder> logs = list_log_folder(folder);
    return logs.ok() && !logs.value->indexes.empty();
}

} // namespace

SuggestedCommand suggested_reversal(const std::string& game_dir) {
    // This covers every patch because the undo runs from the newest log down to the one named
    // here, which has to be the oldest.
    return suggested_undo_down_to(game_dir, "tiger_patch.log");
}

SuggestedCommand suggested_undo_down_to(const std::string& game_dir, const std::string& log_name) {
    SuggestedCommand command;
    command.arguments = undo_arguments(game_dir, log_name);
    command.display = typed_in_this_folder(game_dir, command.arguments);
    return command;
}

SuggestedCommand suggested_log_command(const std::string& game_dir, const std::string& log_name,
                                       const std::string& what) {
    SuggestedCommand command;
    command.arguments = log_command_arguments(game_dir, log_name, what);
    command.display = typed_in_this_folder(game_dir, command.arguments);
    return command;
}

std::string default_game_folder() {
    if (same_folder("../Tools", ".")) {
        return "..";
    }
    // A Tools entry in the current folder wins over a neighbouring one with logs.
    if (!file_exists("Tools") && holds_patch_log("../Tools")) {
        return "..";
    }
    return ".";
}

} // namespace cdrm::inspect
