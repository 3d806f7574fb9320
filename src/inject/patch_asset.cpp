/*
 * Runs patch mode as three stages in a fixed order, driver, block preparation and append, each fed
 * by the products of those before it. The first stage that stops ends the run, and its outcome
 * becomes the result. The driver's product stays alive in `run_patch` until the append is over, so
 * whatever locks it holds cover the block preparation as well.
 */
#include "inject/patch_asset.h"

#include "inject/append.h"
#include "inject/block_preparation.h"
#include "inject/patch_driver.h"
#include "support/console.h"
#include "support/run_together.h"

namespace cdrm {
namespace {

Outcome run_patch(const PatchArguments& arguments) {
    Staged<DriverProduct> driver = run_patch_driver(arguments);
    if (!driver.ok()) {
        return std::move(driver.outcome);
    }
    Staged<PreparedBlock> block = prepare_compressed_block(arguments, *driver.value);
    if (!block.ok()) {
        return std::move(block.outcome);
    }
    const Outcome appended = run_append_stage(arguments, *driver.value, *block.value);
    // A stop after the work copy was made removes it here, once every file is closed.
    const std::string work_copy_left = block.value->work_copy.remove();
    if (work_copy_left.empty() || appended.ok()) {
        return appended;
    }
    return Outcome::stop(appended.message() + work_copy_left);
}

} // namespace

RunStatus patch_asset(const std::string& tiger_file_dir, const std::string& drm_file_path,
                      const std::string& section_no, const std::string& asset_file_path,
                      const std::string& cdrm_file_path, const std::string& archive_path,
                      const std::string& additional_assets) {
    const Outcome outcome = run_patch({tiger_file_dir, drm_file_path, section_no, asset_file_path,
                                       cdrm_file_path, archive_path, additional_assets});
    // A stop is printed with a hint built from the same seven texts, in the same order, that
    // `run_patch` was given.
    if (!outcome.ok()) {
        say_text(outcome.message());
        say_text(run_together_hint({tiger_file_dir, drm_file_path, section_no, asset_file_path,
                                    cdrm_file_path, archive_path, additional_assets}));
    }
    return outcome.status();
}

} // namespace cdrm
