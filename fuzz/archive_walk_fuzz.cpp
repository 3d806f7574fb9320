// The archive walk (header, file table, DRM headers and both section tables) and
// the rewrites of both passes, on arbitrary archive bytes; the patch must stay
// undoable whatever the archive holds.
#include "fuzz_support.h"
#include "inject/archive_number.h"
#include "inject/reference_patcher.h"

namespace {

// Parameters from the first bytes, so the fuzzer can steer them too.
struct Parameters {
    std::uint32_t section_count = 3;
    std::int32_t section_number = 2;
    std::uint32_t asset_size = 0x1000;
};

Parameters parameters_from(const std::uint8_t* data, std::size_t size) {
    Parameters p;
    if (size >= 3) {
        p.section_count = 1u + data[0] % 8u;
        p.section_number = 1 + static_cast<std::int32_t>(data[1] % p.section_count);
        p.asset_size = data[2] == 0 ? 0u : 0x40u * data[2];
    }
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cdrm::fuzz::silence_output();
    const Parameters p = parameters_from(data, size);
    const std::size_t skip = size >= 3 ? 3 : 0;
    std::FILE* archive = cdrm::fuzz::input_file(data + skip, size - skip);
    std::FILE* log = std::tmpfile();
    if (archive == nullptr || log == nullptr) {
        return 0;
    }
    cdrm::set_archive_number(0x20);
    cdrm::patch_cdrm_references(archive, log, 0x05123456, 0x7FFF0000, 0x1234, p.asset_size,
                                p.section_number, true, p.section_count,
                                cdrm::fuzz::scratch_path("no_such_asset_log"));
    cdrm::fuzz::check_undoable(data + skip, size - skip, archive, log);
    std::fclose(archive);
    std::fclose(log);
    return 0;
}
