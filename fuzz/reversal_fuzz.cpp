// The reversal's judgement on an arbitrary log against arbitrary archive bytes.
// The first two bytes give the log's length; the log text follows, then the
// archive. Whatever they hold, the reversal writes only bytes that the log
// covers, leaves the archive at the log's original size, and a second look
// finds the log undone.
#include "fuzz_support.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t log_size = std::min<std::size_t>(size - 2, data[0] | data[1] << 8);
    const std::string log(reinterpret_cast<const char*>(data + 2), log_size);
    const cdrm::fuzz::Bytes before(data + 2 + log_size, data + size);

    const cdrm::MemoryBytes log_bytes(reinterpret_cast<const unsigned char*>(log.data()),
                                      log.size());
    const cdrm::PatchLog patch_log{&log_bytes, cdrm::summarize_patch_log(log_bytes)};
    cdrm::fuzz::Bytes after = before;
    if (!cdrm::fuzz::reverse_in_memory(log, after)) {
        return 0;
    }
    if (after.size() != patch_log.header().original_size || after.size() > before.size()) {
        std::abort();
    }
    // Covered bytes hold their first old value; every other byte is as it was.
    cdrm::fuzz::Bytes expected(before.begin(),
                               before.begin() + static_cast<std::ptrdiff_t>(after.size()));
    const cdrm::PatchLog* logs[] = {&patch_log};
    if (!cdrm::for_each_window(logs, static_cast<std::int64_t>(after.size()),
                               [&](const cdrm::CoverageWindow& window) {
                                   for (const cdrm::CoveredByte& byte : window.bytes()) {
                                       expected[byte.position] = byte.old_value;
                                   }
                                   return true;
                               }) ||
        after != expected) {
        std::abort();
    }
    const cdrm::MemoryBytes archive_bytes(after.data(), after.size());
    if (cdrm::judge_log(patch_log, archive_bytes).state != cdrm::LogState::undone) {
        std::abort();
    }
    return 0;
}
