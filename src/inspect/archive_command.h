// `cdrm_inspect archive`: a tiger archive's file table, entry by entry.
#pragma once

#include "inspect/report.h"
#include "support/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cdrm::inspect {

struct ArchiveEntryRow {
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
    /// From the offset to the next higher offset of any entry, or to the end of
    /// the file; none when the offset lies at or past the end.
    std::optional<std::int64_t> size;
    std::optional<std::uint32_t> drm_sections; ///< the entry starts with a DRM header
};

struct ArchiveReport {
    std::string path;
    std::int64_t file_size = 0;
    std::uint32_t file_count = 0;
    std::vector<ArchiveEntryRow> rows;
    std::uint32_t drms = 0;
    std::uint32_t others = 0;
    std::uint32_t outside = 0; ///< entries whose offset lies at or past the end of the file
};

/// Reads the archive at `path`. Stops when it cannot be read or its file table
/// cannot be read whole.
Staged<ArchiveReport> inspect_archive(const std::string& path);

[[nodiscard]] ExitStatus archive_status(const ArchiveReport& report);
std::string archive_text(const ArchiveReport& report);
Json archive_json(const ArchiveReport& report);

} // namespace cdrm::inspect
