#include "support/suggested_commands.h"

#include "platform/files.h"
#include "platform/process.h"
#include "support/paths.h"

#include <string_view>

namespace cdrm {
namespace {

bool same_folder(const std::string& a, const std::string& b) {
    const platform::Result<bool> same = platform::same_entry(a, b);
    return same.ok() && *same.value;
}

// Quoted for the console when it holds anything but letters, digits and the
// common path characters.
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

const char* const tool_name = "cdrm_injector";

// The program `name` in this program's folder, with this program's ending.
std::string beside_this_program(const char* name) {
    const std::string self = platform::executable_path();
    const std::string folder = directory_of(self);
    const std::string own_name = self.substr(folder.size());
    const std::size_t dot = own_name.rfind('.');
    return folder + name + (dot == std::string::npos ? "" : own_name.substr(dot));
}

} // namespace

std::string tool_program() {
    const std::string self = platform::executable_path();
    if (self.substr(directory_of(self).size()).rfind(tool_name, 0) == 0) {
        return self;
    }
    return beside_this_program(tool_name);
}

std::vector<std::string> undo_arguments(const std::string& game_dir, const std::string& log_name) {
    return {path_as_reached_from(game_dir, tool_program()), ".", log_name};
}

std::vector<std::string> log_command_arguments(const std::string& game_dir,
                                               const std::string& log_name,
                                               const std::string& what) {
    std::vector<std::string> arguments = undo_arguments(game_dir, log_name);
    arguments.push_back(what);
    return arguments;
}

std::vector<std::string> inspect_logs_arguments(const std::string& game_dir) {
    const std::string tool = tool_program();
    const std::string inspector =
        directory_of(tool) + "cdrm_inspect" +
        (tool.size() > 4 && tool.compare(tool.size() - 4, 4, ".exe") == 0 ? ".exe" : "");
    return {path_as_reached_from(game_dir, inspector), "logs"};
}

std::string path_as_reached_from(const std::string& folder, const std::string& path) {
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

std::string typed_in_this_folder(const std::string& folder,
                                 const std::vector<std::string>& arguments) {
    if (same_folder(folder, ".")) {
        return console_line(arguments);
    }
    const std::string shown = with_native_separators(folder);
    const bool windows = platform::path_separator() == '\\';
    // "cd .." is what a person types; "/d" matters only where a drive may change.
    const std::string change = shown == ".." || !windows ? "cd " : "cd /d ";
    return change + quoted(shown) + " && " + console_line(arguments);
}

} // namespace cdrm
