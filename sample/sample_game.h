// Writes a synthetic game folder: a tiger archive full of DRMs, a source DRM that
// names one section of them, an asset and a compressed block, and the Tools
// folder. The demo, the benchmark and the round-trip tests all start from one.
#pragma once

#include <cstdint>
#include <string>

namespace cdrm::sample {

struct Options {
    std::uint32_t entries = 40;        ///< file-table entries; about one in ten is no DRM
    std::int64_t archive_size = 0;     ///< 0: DRMs packed tightly; else spread over a sparse file
    std::uint32_t max_sections = 12;   ///< DRMs have 1 to this many sections
    std::uint32_t target_drms = 3;     ///< DRMs that hold the replaced section
    std::uint32_t shared_locators = 5; ///< other locators that use the section's old block
    std::uint32_t target_sections = 6; ///< section count of the DRMs that hold it
    std::uint32_t section_number = 4;  ///< which of their sections is replaced
    std::int64_t block_size = 4096;
    std::int64_t asset_size = 20000;
    std::uint32_t seed = 1;
    std::string archive_name = "bigfile.update2.000.000.tiger";
};

/// Where the files went.
struct Files {
    std::string game; ///< the game folder, with Tools inside
    std::string archive;
    std::string source_drm;
    std::string asset;
    std::string block;
};

/// Writes the folder's files below `folder` (which must exist). False with a
/// reason in `error` when a file could not be written.
bool write_sample(const std::string& folder, const Options& options, Files& files,
                  std::string& error);

} // namespace cdrm::sample
