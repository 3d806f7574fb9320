// The log-guided re-patch: when an asset log exists for the asset and section,
// its records say where the fields to rewrite lie, and no scan is needed.
#pragma once

#include "formats/byte_source.h"
#include "formats/drm.h"
#include "inject/patch_plan.h"
#include "inject/reference_patcher.h"

#include <cstdint>
#include <string>

namespace cdrm {

enum class ReplayOutcome {
    completed, ///< every record was applied
    mismatch,  ///< a record did not fit the archive; the ones before it stay applied
};

/// Plans the asset log's records in file order, each checked against the
/// archive (as `archive` shows it, through the plan) first. The values written
/// never come from the asset log: the body size is computed afresh and the
/// locator gets the plan's target; what the patch log records as old is what
/// the archive held just before. A section the asset is too small for is
/// noted in `result`. Stops once the plan has overflowed.
ReplayOutcome replay_asset_log(const ByteSource& archive, PatchPlan& plan,
                               const std::string& asset_log_path, const SectionIdentity& identity,
                               std::uint32_t new_asset_file_size, ReferenceResult& result);

} // namespace cdrm
