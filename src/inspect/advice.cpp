#include "inspect/advice.h"

#include "patchlog/log_folder.h"

#include "platform/directory_listing.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/paths.h"
#include "support/suggested_commands.h"

namespace cdrm::inspect {
namespace {

const char* const tool_name = "cdrm_injector";

bool same_folder(const std::string& a, const std::string& b) {
    const platform::Result<bool> same = platform::same_entry(a, b);
    return same.ok() && *same.value;
}

// The tool as it is installed beside this program, with this program's own
// ending (".exe" on Windows).
std::string installed_tool() {
    const std::string self = platform::executable_path();
    const std::string folder = directory_of(self);
    const std::string own_name = self.substr(folder.size());
    const std::size_t dot = own_name.rfind('.');
    return folder + tool_name + (dot == std::string::npos ? "" : own_name.substr(dot));
}

bool holds_patch_log(const std::string& folder) {
    const platform::Result<LogFolder> logs = list_log_folder(folder);
    return logs.ok() && !logs.value->indexes.empty();
}

} // namespace

SuggestedCommand suggested_reversal(const std::string& game_dir) {
    return suggested_undo_down_to(game_dir, "tiger_patch.log");
}

SuggestedCommand suggested_undo_down_to(const std::string& game_dir, const std::string& log_name) {
    SuggestedCommand command;
    command.arguments = {path_as_reached_from(game_dir, installed_tool()), ".", log_name};
    command.display = typed_in_this_folder(game_dir, command.arguments);
    return command;
}

std::string default_game_folder() {
    if (same_folder("../Tools", ".")) {
        return "..";
    }
    if (!file_exists("Tools") && holds_patch_log("../Tools")) {
        return "..";
    }
    return ".";
}

} // namespace cdrm::inspect
