// The first stage of patch mode: the source DRM, the section number, the archive
// name, the asset log path, and the archive and asset handles.
#pragma once

#include "inject/patch_inputs.h"
#include "support/another_run.h"
#include "support/outcome.h"

namespace cdrm {

/// Reads and checks what the arguments name, opens the archive (locking it and
/// the game folder's Tools against other runs; a Tools that cannot be locked
/// stops the run) and the asset. Prints its progress line;
/// a stop's reason is in the outcome. Nothing is written to any file here.
/// With `read_only`, as for a dry run, the archive is opened for reading and
/// nothing is locked.
Staged<DriverProduct> run_patch_driver(const PatchArguments& arguments, bool read_only = false);

/// The message for a path that names something other than a regular file.
std::string not_a_regular_file(const std::string& path, const platform::Status& status);

/// The message for an archive that could not be opened for the reason `status`.
std::string cannot_open_archive(const std::string& archive_path, const platform::Status& status);

/// The message for an asset that could not be opened for the reason `status`.
std::string cannot_open_asset(const std::string& asset_path, const platform::Status& status);

/// The message for a game folder without a Tools folder for the log (`reason`
/// is the system's word for why it cannot be used).
std::string no_tools_for_the_log(const std::string& tiger_file_dir, const std::string& reason);

} // namespace cdrm
