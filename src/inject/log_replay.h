// The log-guided re-patch: when an asset log exists for the asset and section,
// its records say where the fields to rewrite lie, and no scan is needed.
#pragma once

#include "formats/drm.h"
#include "inject/field_rewriter.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace cdrm {

enum class ReplayOutcome {
    completed, ///< every record was applied
    mismatch,  ///< a record did not fit the archive; the ones before it stay applied
    failed,    ///< a write failed; nothing more may be written
};

/// Applies the asset log's records in file order, each checked against the
/// archive first. The values written never come from the asset log: the body
/// size is computed afresh and the locator gets this run's values; what the
/// patch log records as old is what the archive held just before.
ReplayOutcome replay_asset_log(std::FILE* archive, FieldRewriter& rewriter,
                               const std::string& asset_log_path, const SectionIdentity& identity,
                               std::uint32_t archive_value, std::uint32_t new_cdrm_offset,
                               std::uint32_t new_cdrm_size, std::uint32_t new_asset_file_size,
                               std::int64_t file_size);

} // namespace cdrm
