#include "inspect/advice.h"

#include "patchlog/log_folder.h"

#include "platform/ascii.h"
#include "platform/directory_listing.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/paths.h"

#include <string_view>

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

// `path` as reached from `folder`: relative when it lies in or below it.
std::string as_reached_from(const std::string& folder, const std::string& path) {
    const char separator = platform::path_separator();
    std::size_t split = path.find_last_of("\\/");
    if (split == std::string::npos) {
        return path;
    }
    std::string below = path.substr(split + 1);
    std::string above = path.substr(0, split);
    for (;;) {
        // "/" and "D:\" are roots, while "" and "D:" are not the same folders.
        const std::string probe = above.empty() || above.back() == ':' ? above + separator : above;
        if (same_folder(probe, folder)) {
            if (below.find(separator) == std::string::npos) {
                // A program in the folder itself is reached as ".\name" or "./name".
                below.insert(0, {'.', separator});
            }
            return below;
        }
        split = above.find_last_of("\\/");
        if (split == std::string::npos) {
            return with_native_separators(path);
        }
        below = above.substr(split + 1) + separator + below;
        above.resize(split);
    }
}

// Quoted for the system's console (cmd on Windows, a POSIX shell elsewhere)
// when it holds anything but letters, digits and the common path characters.
std::string quoted(const std::string& argument) {
    constexpr std::string_view plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789_-.,:+@\\/";
    if (!argument.empty() && argument.find_first_not_of(plain) == std::string::npos) {
        return argument;
    }
    if (platform::path_separator() == '\\') {
        // A Windows path holds no quote.
        return "\"" + argument + "\"";
    }
    std::string result = "'";
    for (const char c : argument) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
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
    command.arguments = {as_reached_from(game_dir, installed_tool()), ".", log_name};
    command.display = console_line(command.arguments);
    return command;
}

SuggestedCommand suggested_log_command(const std::string& game_dir, const std::string& log_name,
                                       const std::string& what) {
    SuggestedCommand command = suggested_undo_down_to(game_dir, log_name);
    command.arguments.push_back(what);
    command.display = console_line(command.arguments);
    return command;
}

std::string console_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        line += quoted(argument);
    }
    return line;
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
