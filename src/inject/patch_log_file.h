// Making a patch log on disk. A log appears under its name only whole and
// synced: it is written under a temporary name in Tools and then moved to the
// first free log name, never over an existing file.
#pragma once

#include "platform/files.h"
#include "support/outcome.h"

#include <functional>
#include <string>

namespace cdrm {

/// `tiger_file_dir` + "/Tools/" + the name of the first log index whose name
/// is free (no entry of any kind has it).
std::string choose_patch_log_path(const std::string& tiger_file_dir);

/// Writes a log's whole text into the new, empty file, from its start.
using LogTextWriter = std::function<platform::Status(platform::File& file)>;

/// Makes a new patch log in `tiger_file_dir`/Tools with the text that
/// `write_text` writes, and returns its path. On failure nothing of it is
/// left, and the message says why.
Staged<std::string> create_patch_log(const std::string& tiger_file_dir,
                                     const LogTextWriter& write_text);

} // namespace cdrm
