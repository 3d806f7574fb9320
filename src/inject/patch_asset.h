// Patch mode: append a compressed block to a tiger archive and point every DRM
// reference of the replaced section at it, recording each old value first.
#pragma once

#include "support/outcome.h"

#include <string>

namespace cdrm {

/// Runs patch mode on the raw command-line texts. Every outcome is told on
/// standard output; the status says whether anything was changed.
RunStatus patch_asset(const std::string& tiger_file_dir, const std::string& drm_file_path,
                      const std::string& section_no, const std::string& asset_file_path,
                      const std::string& cdrm_file_path, const std::string& archive_path,
                      const std::string& additional_assets);

} // namespace cdrm
