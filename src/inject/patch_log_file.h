// Making a patch log on disk. A log appears under its name only whole and
// synced: it is written under a temporary name in Tools and then moved to the
// name above every log there, never over an existing file.
#pragma once

#include "patchlog/leftovers.h"
#include "patchlog/log_folder.h"
#include "platform/files.h"
#include "support/outcome.h"

#include <functional>
#include <string>

namespace cdrm {

/// The game folder's Tools (see `tools_folder_of`) joined with the name of the
/// log index above every log there (index 0 when there is none, or no Tools).
std::string choose_patch_log_path(const std::string& tiger_file_dir);

/// The refusal of a patch whose log could not be made at `path`, for `reason`.
std::string log_not_created(const std::string& path, const std::string& reason);

/// Tools as a patch finds it: the logs there, and what the leftovers beside
/// them are. A patch lists it once, under its lock, where no other run of the
/// tool makes or moves the names it judges.
struct ToolsJudgement {
    platform::Result<LogFolder> folder;
    LeftoverPlan leftovers;
};

/// Lists and judges the game folder's Tools. Reads only.
ToolsJudgement judge_tools(const std::string& tiger_file_dir);

/// Whether the patch can make its log: stops when a leftover in Tools cannot
/// be judged, or when the next log's index would lie beyond `max_log_index`.
/// Reads only.
Outcome patch_log_can_be_made(const std::string& tiger_file_dir, const ToolsJudgement& tools);
Outcome patch_log_can_be_made(const std::string& tiger_file_dir);

/// Writes a log's whole text into the new, empty file, from its start.
using LogTextWriter = std::function<platform::Status(platform::File& file)>;

/// Makes a new patch log in `tiger_file_dir`/Tools with the text that
/// `write_text` writes, and `receipt` beside it, and returns the log's path.
/// What stopped runs left in Tools, as `tools` judged it under the caller's
/// lock on Tools, is tidied first (a half-made log that holds an undo is
/// recovered, and the new log goes above it), and that is said. On failure
/// nothing of either is left, and the message says why.
Staged<std::string> create_patch_log(const std::string& tiger_file_dir, const ToolsJudgement& tools,
                                     const LogTextWriter& write_text, const std::string& receipt);

} // namespace cdrm
