// `cdrm_inspect drm`: a DRM's header and both records of every section, written
// as the tables are read, so memory does not follow `section_count`.
#pragma once

#include "formats/byte_source.h"
#include "formats/drm.h"
#include "inspect/report.h"
#include "support/outcome.h"

#include <cstdint>
#include <string>

namespace cdrm::inspect {

/// A DRM open for its listing: its header, and how many records of each
/// section table lie in the file.
struct DrmReport {
    std::string path;
    ReadableFile file;
    DrmHeader header;
    std::int64_t second_table = 0;    ///< where the 2nd section table starts
    std::uint32_t whole_headers = 0;  ///< 1st table records that lie in the file
    std::uint32_t whole_locators = 0; ///< 2nd table records that lie in the file
};

/// Opens the DRM at `path`. Stops when it cannot be read or is no DRM.
Staged<DrmReport> inspect_drm(const std::string& path);

/// Write the listing, a section at a time, and return the exit status: a
/// problem when the file ends before the tables do.
ExitStatus drm_text(const DrmReport& report, const Output& out);
ExitStatus drm_json(const DrmReport& report, const Output& out);

} // namespace cdrm::inspect
