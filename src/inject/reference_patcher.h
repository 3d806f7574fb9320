// Points every reference of the replaced section at the newly appended block:
// the body size in the 1st section table and the locator in the 2nd, found by a
// scan of the archive's DRMs (or replayed from an asset log), and on request every
// other locator that still points at the section's old block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cdrm {

/// Borrows both files; the caller closes them. Every overwritten value is in the
/// patch log, flushed, before the archive changes. Reports on standard output.
void patch_cdrm_references(std::FILE* archive, std::FILE* patch_log, std::uint32_t locator_word,
                           std::uint32_t new_cdrm_offset, std::uint32_t new_cdrm_size,
                           std::uint32_t new_asset_file_size, std::int32_t section_number,
                           bool find_additional, std::uint32_t source_section_count,
                           const std::string& asset_log_path);

} // namespace cdrm
