// The log-guided re-patch on an arbitrary asset log, against a fixed archive that
// holds the section twice. Whatever the log says, the patch stays undoable.
#include "fixture/fixture.h"
#include "fuzz_support.h"
#include "inject/archive_number.h"
#include "inject/reference_patcher.h"

namespace {

const cdrm::test::Bytes& archive_bytes() {
    static const cdrm::test::Bytes bytes = [] {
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
    const cdrm::test::Bytes& original = archive_bytes();
    std::FILE* archive = cdrm::fuzz::input_file(original.data(), original.size());
    std::FILE* log = std::tmpfile();
    if (archive == nullptr || log == nullptr) {
        return 0;
    }
    cdrm::set_archive_number(0x10);
    cdrm::patch_cdrm_references(archive, log, 0x05123456, 0x4000, 0x99, 0x2000, 2, true, 3,
                                asset_log);
    cdrm::fuzz::check_undoable(original.data(), original.size(), archive, log);
    std::fclose(archive);
    std::fclose(log);
    return 0;
}
