// Reading DRM records out of an open archive. Nothing is read that does not lie
// wholly inside the file: a record that cannot be read whole is never returned.
#pragma once

#include "formats/drm.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace cdrm {

/// The header at `position` when 32 bytes can be read there and it is a DRM
/// (version 22); nothing otherwise.
std::optional<DrmHeader> read_drm_at(std::FILE* archive, std::int64_t position,
                                     std::int64_t file_size);

std::optional<SectionHeader> read_section_header_at(std::FILE* archive, std::int64_t position,
                                                    std::int64_t file_size);

std::optional<SectionLocator> read_section_locator_at(std::FILE* archive, std::int64_t position,
                                                      std::int64_t file_size);

/// The 2nd section table of the DRM at `drm` with one read: its records in order,
/// up to the first that does not lie wholly inside the file.
std::vector<SectionLocator> read_second_table(std::FILE* archive, std::int64_t drm,
                                              const DrmHeader& header, std::int64_t file_size);

} // namespace cdrm
