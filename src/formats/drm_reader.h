// Reading DRM records from a byte source. Nothing is read that does not lie
// wholly inside the source: a record that cannot be read whole is never returned.
#pragma once

#include "formats/byte_source.h"
#include "formats/drm.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace cdrm {

/// The header at `position` when 32 bytes can be read there and it is a DRM
/// (version 22); nothing otherwise.
std::optional<DrmHeader> read_drm_at(const ByteSource& archive, std::int64_t position);

std::optional<SectionHeader> read_section_header_at(const ByteSource& archive,
                                                    std::int64_t position);

std::optional<SectionLocator> read_section_locator_at(const ByteSource& archive,
                                                      std::int64_t position);

/// The 2nd section table of the DRM at `drm` with one read: its records in order,
/// up to the first that does not lie wholly inside the source.
std::vector<SectionLocator> read_second_table(const ByteSource& archive, std::int64_t drm,
                                              const DrmHeader& header);

} // namespace cdrm
