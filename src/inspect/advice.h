// The commands the inspector's reports suggest: the tool installed beside the
// inspector, by the path that reaches it from the game folder, spelled as the
// person types it in the folder the report was asked for in.
#pragma once

#include <string>
#include <vector>

namespace cdrm::inspect {

struct SuggestedCommand {
    std::vector<std::string> arguments; ///< the program first, then its arguments, for `game_dir`
    /// What to type in the current folder: a change to the game folder first
    /// when it is another one, then the arguments, each quoted where the
    /// console needs it.
    std::string display;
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

/// The game folder to look at when none is given: the folder above this one
/// when this one is that folder's Tools, or when that folder's Tools holds a
/// patch log and this one has no Tools; this folder (".") otherwise.
std::string default_game_folder();

} // namespace cdrm::inspect
