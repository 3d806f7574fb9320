// What the stages of patch mode hand one another. `patch_asset` owns it, and with
// it every file handle of the run.
#pragma once

#include "support/file.h"

#include <cstdint>
#include <string>

namespace cdrm {

struct PatchArguments {
    std::string tiger_file_dir;
    std::string drm_file_path;
    std::string section_no;
    std::string asset_file_path;
    std::string cdrm_file_path;
    std::string archive_path;
    std::string additional_assets;
};

struct PatchState {
    PatchArguments arguments;

    // From the patch driver.
    std::int32_t section_number = 0;
    bool find_additional = false;
    std::uint32_t source_section_count = 0;
    std::uint32_t locator_word = 0;
    std::string asset_log_path;
    std::string archive_base_name;
    File archive; ///< empty when the archive could not be opened
    File asset;   ///< the asset (or, until the name file is read, the name file)

    // Possibly replaced by the compressed-block preparation.
    std::string compressed_block_path;
    std::string asset_file_path;
    bool block_is_work_copy = false;
};

} // namespace cdrm
