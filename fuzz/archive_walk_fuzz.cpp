// The archive walk (header, file table, DRM headers and both section tables) and
// the rewrites of both passes, on arbitrary archive bytes; the reversal must
// bring back every byte whatever the archive holds.
#include "fuzz_support.h"

#include <cstdlib>

namespace {

constexpr std::uint32_t archive_value = 0x140000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cdrm::fuzz::silence_output();
    const std::size_t skip = size >= 3 ? 3 : 0;
    const cdrm::fuzz::Bytes original(data + skip, data + size);
    const cdrm::fuzz::Bytes block(0x99, 0xB7);
    cdrm::ReferenceRequest request = cdrm::fuzz::request_from(data, size);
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
