// The commands the inspector's reports suggest, spelled so that they work where
// the report says to run them: the tool installed beside the inspector, by the
// path that reaches it from that folder.
#pragma once

#include <string>
#include <vector>

namespace cdrm::inspect {

struct SuggestedCommand {
    std::vector<std::string> arguments; ///< the program first, then its arguments
    std::string display;                ///< the same joined, each quoted where a console needs it
};

/// The reversal of every patch in `game_dir`, to be run in that folder. The
/// program is the tool beside the running inspector: by its path relative to
/// `game_dir` when it lies in or below that folder (`Tools\cdrm_injector.exe`),
/// by its full path otherwise.
SuggestedCommand suggested_reversal(const std::string& game_dir);

/// The undo of the logs from the newest down to and including `log_name`, to
/// be run in `game_dir`, with the program as for `suggested_reversal`.
SuggestedCommand suggested_undo_down_to(const std::string& game_dir, const std::string& log_name);

/// The removal of the patch of `log_name` alone (`what` "only"), or the forget
/// of its log (`what` "forget"), to be run in `game_dir`, with the program as
/// for `suggested_reversal`.
SuggestedCommand suggested_log_command(const std::string& game_dir, const std::string& log_name,
                                       const std::string& what);

/// The arguments joined by blanks, each quoted where the system's console needs it.
std::string console_line(const std::vector<std::string>& arguments);

/// The game folder to look at when none is given: the folder above this one
/// when this one is that folder's Tools, or when that folder's Tools holds a
/// patch log and this one has no Tools; this folder (".") otherwise.
std::string default_game_folder();

} // namespace cdrm::inspect
