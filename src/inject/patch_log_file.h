// Making a patch log on disk. A log appears under its name only whole and
// synced: it is written under a temporary name in Tools and then moved to the
// first free log name, never over an existing file.
#pragma once

#include "support/outcome.h"

#include <string>

namespace cdrm {

/// The game folder's Tools (see `tools_folder_of`) joined with the name of the
/// first log index whose name is free (no entry of any kind has it).
std::string choose_patch_log_path(const std::string& tiger_file_dir);

/// Writes `text` as a new patch log in `tiger_file_dir`/Tools and returns its
/// path. On failure nothing of it is left, and the message says why.
Staged<std::string> create_patch_log(const std::string& tiger_file_dir, const std::string& text);

} // namespace cdrm
