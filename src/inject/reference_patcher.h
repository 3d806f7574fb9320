// The reference patcher: finds every reference of the replaced section (the
// body size in the 1st section table and the locator in the 2nd, by a scan of
// the archive's DRMs, or replayed from an asset log) and, on request, every
// other locator that still points at the section's old block, and plans their
// rewrites. Nothing is written here: the plan is logged and applied afterwards.
#pragma once

#include "formats/tiger.h"
#include "inject/patch_plan.h"
#include "inject/planned_archive.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cdrm {

struct ReferenceRequest {
    std::uint32_t locator_word = 0;
    std::uint32_t new_asset_file_size = 0;
    std::int32_t section_number = 0;
    bool find_additional = false;
    std::uint32_t source_section_count = 0;
    std::string asset_log_path;
    /// Lets the additional-asset pass skip entries that the scan ruled out;
    /// off only to check that skipping changes nothing.
    bool skip_ruled_out = true;
};

/// What the planning found besides the rewrites, for a caller that must say
/// why a plan holds none.
struct ReferenceResult {
    /// Not `ok` when the file table could not be read: the plan is then not
    /// all that the patch would have to rewrite.
    FileTableStatus table = FileTableStatus::ok;
    /// The asset log was replayed whole, and no scan ran.
    bool asset_log_replayed = false;
    /// The last section that matched but whose `drm_offset` lies beyond the asset's end.
    struct TooSmall {
        std::uint32_t drm_offset = 0;
        std::uint32_t position = 0; ///< of its 1st section table record
    };
    std::optional<TooSmall> asset_too_small;
};

/// Whether patch mode carries out such a plan. It refuses one made from a file
/// table that could not be read whole, one that overflowed, and one that
/// rewrites nothing, as nothing would point at the appended block.
bool plan_goes_through(const ReferenceResult& found, const PatchPlan& plan);

/// Plans into `plan` what the reference patcher rewrites, and what it says.
/// `archive` shows the archive after the append, read through `plan`, whose
/// target holds the new block's offset and size and the archive value. The
/// walks stop once the plan has overflowed.
ReferenceResult patch_cdrm_references(const PlannedArchive& archive, PatchPlan& plan,
                                      const ReferenceRequest& request);

} // namespace cdrm
