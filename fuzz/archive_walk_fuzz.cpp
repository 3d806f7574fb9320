// The archive walk (header, file table, DRM headers and both section tables) and
// the rewrites of both passes, on arbitrary archive bytes; the reversal must
// bring back every byte whatever the archive holds.
#include "fuzz_support.h"

#include <cstdlib>

namespace {

constexpr std::uint32_t archive_value = 0x140000;

// Parameters from the first bytes, so the fuzzer can steer them too.
cdrm::ReferenceRequest request_from(const std::uint8_t* data, std::size_t size) {
    cdrm::ReferenceRequest request;
    request.locator_word = 0x05123456;
    request.source_section_count = 3;
    request.section_number = 2;
    request.new_asset_file_size = 0x1000;
    request.find_additional = true;
    request.asset_log_path = cdrm::fuzz::scratch_path("no_such_asset_log");
    if (size >= 3) {
        request.source_section_count = 1u + data[0] % 8u;
        request.section_number =
            1 + static_cast<std::int32_t>(data[1] % request.source_section_count);
        request.new_asset_file_size = data[2] == 0 ? 0u : 0x40u * data[2];
    }
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cdrm::fuzz::silence_output();
    const std::size_t skip = size >= 3 ? 3 : 0;
    const cdrm::fuzz::Bytes original(data + skip, data + size);
    const cdrm::fuzz::Bytes block(0x99, 0xB7);
    cdrm::ReferenceRequest request = request_from(data, size);
    const cdrm::fuzz::Patched patched =
        cdrm::fuzz::patch_in_memory(original, block, request, archive_value);
    cdrm::fuzz::check_undoable(original, patched);
    // Skipping the entries the scan ruled out must change nothing.
    request.skip_ruled_out = false;
    const cdrm::fuzz::Patched unskipped =
        cdrm::fuzz::patch_in_memory(original, block, request, archive_value);
    if (unskipped.log != patched.log || unskipped.archive != patched.archive) {
        std::abort();
    }
    return 0;
}
