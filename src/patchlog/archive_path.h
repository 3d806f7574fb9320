// Which archive a patch log names, as the reversal opens it: the game folder,
// the system's separator (unless the folder ends with one; a backslash on
// Windows) and the name from the log's header line.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <string>

namespace cdrm {

/// The longest archive path a reversal builds; patch mode refuses a game
/// folder whose reversal would need a longer one.
inline constexpr std::size_t max_archive_path = 259;

/// The name in a log chooses the file that is written and cut, so only a plain
/// file name beside the game's others is taken.
inline bool is_plain_file_name(const std::string& name) {
    return name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

/// The path the reversal opens for `archive_name` in the game folder, given as
/// a full path (see `full_folder_path`).
inline std::string reversal_archive_path(const std::string& game_folder,
                                         const std::string& archive_name) {
    const bool ends_with_separator =
        !game_folder.empty() && (game_folder.back() == '\\' || game_folder.back() == '/');
    return ends_with_separator ? game_folder + archive_name
                               : game_folder + platform::path_separator() + archive_name;
}

} // namespace cdrm
