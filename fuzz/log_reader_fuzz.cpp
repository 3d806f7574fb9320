// The patch log reader on arbitrary bytes: the header line, then every record.
#include "fuzz_support.h"
#include "patchlog/log_format.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cdrm::MemoryBytes source(data, size);
    cdrm::LogReader reader(source);
    cdrm::LogHeader header;
    (void)reader.read_header(header);
    // Each record consumes at least one byte, so the input's size bounds the loop.
    for (std::size_t i = 0; i <= size; ++i) {
        const cdrm::LogRecord record = reader.read_record();
        if (record.kind == cdrm::LogRecord::Kind::end) {
            break;
        }
        if (record.kind != cdrm::LogRecord::Kind::malformed && record.line.size() > 255) {
            std::abort(); // an over-long line must never yield a record
        }
        if (i == size) {
            std::abort(); // the reader did not reach the end
        }
    }
    return 0;
}
