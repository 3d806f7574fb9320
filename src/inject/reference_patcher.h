// The reference patcher: finds every reference of the replaced section (the
// body size in the 1st section table and the locator in the 2nd, by a scan of
// the archive's DRMs, or replayed from an asset log) and, on request, every
// other locator that still points at the section's old block, and plans their
// rewrites. Nothing is written here: the plan is logged and applied afterwards.
#pragma once

#include "formats/byte_source.h"
#include "formats/tiger.h"
#include "inject/patch_plan.h"

#include <cstdint>
#include <string>

namespace cdrm {

struct ReferenceRequest {
    std::uint32_t locator_word = 0;
    std::uint32_t new_cdrm_offset = 0;
    std::uint32_t new_cdrm_size = 0;
    std::uint32_t new_asset_file_size = 0;
    std::int32_t section_number = 0;
    bool find_additional = false;
    std::uint32_t source_section_count = 0;
    std::string asset_log_path;
    std::uint32_t archive_value = 0;
    /// The archive's file table when the caller has read it already; the
    /// patcher reads it itself otherwise. The append never changes it.
    const FileTable* file_table = nullptr;
    /// Lets the additional-asset pass skip entries that the scan ruled out;
    /// off only to check that skipping changes nothing.
    bool skip_ruled_out = true;
};

/// Plans into `plan` what the reference patcher rewrites, and puts what it says
/// in `plan.console`. `archive` must show the archive after the append, read
/// through `plan`.
void patch_cdrm_references(const ByteSource& archive, PatchPlan& plan,
                           const ReferenceRequest& request);

} // namespace cdrm
