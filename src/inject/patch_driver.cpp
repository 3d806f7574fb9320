#include "inject/patch_driver.h"

#include "formats/drm.h"
#include "formats/little_endian.h"
#include "formats/tiger.h"
#include "inject/archive_number.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/text.h"

namespace cdrm {
namespace {

struct SourceSection {
    std::uint32_t section_count = 0;
    std::uint32_t locator_word = 0;
};

// Reads the source DRM's header and the chosen section's locator word. Prints
// the section line (and the reason for any stop) on the way.
bool read_source_drm(const PatchState& state, SourceSection& source) {
    const std::string& path = state.arguments.drm_file_path;
    File drm = open_file(path, "rb");
    if (!drm) {
        say("Cannot open file %s\n", path.c_str());
        return false;
    }
    unsigned char header_bytes[drm_header_size];
    if (!read_at(drm.get(), 0, header_bytes, sizeof header_bytes)) {
        say("Source DRM %s is too short to hold a DRM header of %d bytes; nothing was changed\n",
            path.c_str(), static_cast<int>(drm_header_size));
        return false;
    }
    const DrmHeader header = parse_drm_header(header_bytes);

    say(" Using section number: %d\n", state.section_number);
    const auto section = static_cast<std::uint32_t>(state.section_number);
    if (section < 1 || section > header.section_count) {
        say(" invalid section number: %d\n", state.section_number);
        return false;
    }

    unsigned char entry[20]; // the five words the entry is read with
    const std::int64_t entry_position = second_table_record_position(0, header, section - 1);
    if (!read_at(drm.get(), entry_position, entry, sizeof entry)) {
        say("Source DRM %s is too short to hold entry %d of its 2nd section table; nothing was "
            "changed\n",
            path.c_str(), state.section_number);
        return false;
    }
    source.section_count = header.section_count;
    source.locator_word = load_u32(entry);
    return true;
}

} // namespace

bool run_patch_driver(PatchState& state) {
    const PatchArguments& arguments = state.arguments;
    state.section_number = integer_from_text(arguments.section_no);
    state.find_additional = integer_from_text(arguments.additional_assets) != 0;

    SourceSection source;
    if (!read_source_drm(state, source)) {
        return false;
    }
    state.source_section_count = source.section_count;
    state.locator_word = source.locator_word;

    state.asset_log_path = directory_of(arguments.asset_file_path) + arguments.section_no + ".log";

    state.archive_base_name = archive_base_name(arguments.archive_path);
    const std::optional<std::uint32_t> number = archive_number_for(state.archive_base_name);
    if (!number) {
        say("Cannot patch drm for %s: can only patch drm from one of the following file:\n"
            "\tbigfile.000.tiger\n\tbigfile.update1.000.000.tiger\n"
            "\tbigfile.update2.000.000.tiger\n\tbigfile.update3.000.000.tiger\n",
            arguments.archive_path.c_str());
        return false;
    }
    set_archive_number(*number);

    state.compressed_block_path = arguments.cdrm_file_path;
    state.asset_file_path = arguments.asset_file_path;

    // Whether the archive opened is told by the append stage, before its first use.
    state.archive = open_file(arguments.archive_path, "r+b");

    state.asset = open_file(arguments.asset_file_path, "rb");
    if (!state.asset) {
        say("Cannot open DRM %s\n", arguments.asset_file_path.c_str());
        state.archive.reset();
        return false;
    }
    return true;
}

} // namespace cdrm
