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
    const cdrm::LogReading reading = cdrm::read_patch_log(log_bytes);
    cdrm::fuzz::Bytes after = before;
    if (!cdrm::fuzz::reverse_in_memory(log, after)) {
        return 0;
    }
    if (after.size() != reading.log.header.original_size || after.size() > before.size()) {
        std::abort();
    }
    const auto rules = cdrm::byte_rules(reading.log);
    for (std::size_t i = 0; i < after.size(); ++i) {
        const cdrm::ByteRule* rule = cdrm::rule_at(rules, static_cast<std::int64_t>(i));
        if ((rule == nullptr && after[i] != before[i]) ||
            (rule != nullptr && after[i] != rule->old_value)) {
            std::abort();
        }
    }
    const cdrm::MemoryBytes archive_bytes(after.data(), after.size());
    if (cdrm::judge_log(reading.log, archive_bytes).state != cdrm::LogState::undone) {
        std::abort();
    }
    return 0;
}
