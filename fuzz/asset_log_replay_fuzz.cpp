// The log-guided re-patch on an arbitrary asset log, against a fixed archive that
// holds the section twice. Whatever the log says, the reversal brings back
// every byte.
#include "fixture/fixture.h"
#include "fuzz_support.h"

namespace {

const cdrm::fuzz::Bytes& archive_bytes() {
    static const cdrm::fuzz::Bytes bytes = [] {
        cdrm::test::Drm drm;
        drm.gap_size_1 = 8;
        drm.sections.resize(3);
        drm.sections[0].tag = 1;
        drm.sections[2].tag = 2;
        return cdrm::test::build_archive({cdrm::test::build_drm(drm), cdrm::test::build_drm(drm)},
                                         64)
            .bytes;
    }();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cdrm::fuzz::silence_output();
    static const std::string asset_log = cdrm::fuzz::scratch_path("asset.log");
    if (!cdrm::fuzz::write_input(asset_log, data, size)) {
        return 0;
    }
    cdrm::ReferenceRequest request;
    request.locator_word = 0x05123456;
    request.new_asset_file_size = 0x2000;
    request.section_number = 2;
    request.find_additional = true;
    request.source_section_count = 3;
    request.asset_log_path = asset_log;
    const cdrm::fuzz::Bytes block(0x40, 0x5A);
    const cdrm::fuzz::Patched patched =
        cdrm::fuzz::patch_in_memory(archive_bytes(), block, request, 0x1e0000);
    cdrm::fuzz::check_undoable(archive_bytes(), patched);
    return 0;
}
