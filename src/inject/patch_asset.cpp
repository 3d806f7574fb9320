#include "inject/patch_asset.h"

#include "inject/append.h"
#include "inject/block_preparation.h"
#include "inject/patch_driver.h"
#include "inject/patch_state.h"

namespace cdrm {

void patch_asset(const std::string& tiger_file_dir, const std::string& drm_file_path,
                 const std::string& section_no, const std::string& asset_file_path,
                 const std::string& cdrm_file_path, const std::string& archive_path,
                 const std::string& additional_assets) {
    PatchState state;
    state.arguments = {tiger_file_dir, drm_file_path, section_no,       asset_file_path,
                       cdrm_file_path, archive_path,  additional_assets};
    if (!run_patch_driver(state) || !prepare_compressed_block(state)) {
        return;
    }
    run_append_stage(state);
}

} // namespace cdrm
