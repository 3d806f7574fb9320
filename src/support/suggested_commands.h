// Commands the programs suggest, spelled so that they run when pasted into the
// system's console (cmd on Windows, a POSIX shell elsewhere) in the folder the
// person is in.
#pragma once

#include <string>
#include <vector>

namespace cdrm {

/// `path` as reached from `folder`: relative when it lies in or below it
/// (".\name" for a file in the folder itself), its full path otherwise.
std::string path_as_reached_from(const std::string& folder, const std::string& path);

/// The arguments joined by blanks, each quoted where the console needs it.
std::string console_line(const std::vector<std::string>& arguments);

/// What to type in the current folder to run `arguments` in `folder`: the
/// command alone when `folder` is the current one, otherwise a change to
/// `folder` first ("cd .. && ..."; "cd /d" on Windows, which also changes the
/// drive).
std::string typed_in_this_folder(const std::string& folder,
                                 const std::vector<std::string>& arguments);

/// The tool the suggestions name: this program when it is the tool (its file
/// name starts with "cdrm_injector"), else the cdrm_injector installed beside
/// it, with this program's own ending (".exe" on Windows).
std::string tool_program();

/// The command, to be run in `game_dir`, that undoes its patches from
/// the newest down to and including the log `log_name`: the tool, as reached
/// from the game folder, run there with "." and the log's name.
std::vector<std::string> undo_arguments(const std::string& game_dir, const std::string& log_name);

/// The same with `what` ("only", "forget") after the log's name: the removal
/// of that patch alone, or the forget of its log.
std::vector<std::string> log_command_arguments(const std::string& game_dir,
                                               const std::string& log_name,
                                               const std::string& what);

/// `cdrm_inspect logs`, to be run in `game_dir`: the inspector installed beside
/// the tool that `tool_program` names, as reached from the game folder.
std::vector<std::string> inspect_logs_arguments(const std::string& game_dir);

} // namespace cdrm
