// Which archive a patch log names, as the reversal opens it: the game folder, a
// backslash and the name from the log's header line.
#pragma once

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

/// The path the reversal opens for `archive_name`, in `tiger_file_dir` as typed.
inline std::string reversal_archive_path(const std::string& tiger_file_dir,
                                         const std::string& archive_name) {
    return tiger_file_dir + "\\" + archive_name;
}

} // namespace cdrm
