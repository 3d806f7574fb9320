// `cdrm_inspect drm`: a DRM's header and both records of every section.
#pragma once

#include "formats/drm.h"
#include "inspect/report.h"
#include "support/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cdrm::inspect {

struct DrmSectionRow {
    std::uint32_t number = 0;              ///< 1-based, as patch mode counts sections
    std::optional<SectionHeader> header;   ///< when its 1st table record lies in the file
    std::optional<SectionLocator> locator; ///< when its 2nd table record lies in the file
};

struct DrmReport {
    std::string path;
    std::int64_t file_size = 0;
    DrmHeader header;
    std::int64_t second_table = 0; ///< where the 2nd section table starts
    std::vector<DrmSectionRow> rows;
    std::uint32_t whole_headers = 0;  ///< 1st table records that lie in the file
    std::uint32_t whole_locators = 0; ///< 2nd table records that lie in the file
};

/// Reads the DRM at `path`. Stops when it cannot be read or is no DRM.
Staged<DrmReport> inspect_drm(const std::string& path);

[[nodiscard]] ExitStatus drm_status(const DrmReport& report);
std::string drm_text(const DrmReport& report);
Json drm_json(const DrmReport& report);

} // namespace cdrm::inspect
