// The patch log reader on arbitrary bytes: the header line, then every record,
// read where the bytes lie in memory and read in pieces as from a file, alike.
#include "fuzz_support.h"
#include "patchlog/log_format.h"

#include <cstdlib>

namespace {

// The same bytes, only to be read in pieces.
class Pieces final : public cdrm::ByteSource {
public:
    explicit Pieces(const cdrm::MemoryBytes& bytes) : bytes_(bytes) {}
    std::int64_t size() const override { return bytes_.size(); }
    [[nodiscard]] bool read(std::int64_t position, void* buffer, std::size_t count) const override {
        return bytes_.read(position, buffer, count);
    }

private:
    const cdrm::MemoryBytes& bytes_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cdrm::MemoryBytes source(data, size);
    const Pieces pieces(source);
    cdrm::LogReader reader(source);
    cdrm::LogReader piece_reader(pieces);
    cdrm::LogHeader header;
    cdrm::LogHeader piece_header;
    if (reader.read_header(header) != piece_reader.read_header(piece_header) ||
        header.archive_name != piece_header.archive_name) {
        std::abort();
    }
    // Each record consumes at least one byte, so the input's size bounds the loop.
    std::string line;
    std::string piece_line;
    for (std::size_t i = 0; i <= size; ++i) {
        const bool more = reader.read_line(line);
        if (more != piece_reader.read_line(piece_line) || (more && line != piece_line)) {
            std::abort(); // both ways of reading give the same lines
        }
        if (!more) {
            break;
        }
        const cdrm::LogRecord record = cdrm::parse_log_record(line);
        if (record.kind != cdrm::LogRecord::Kind::malformed && line.size() > 255) {
            std::abort(); // an over-long line must never yield a record
        }
        if (i == size) {
            std::abort(); // the reader did not reach the end
        }
    }
    return 0;
}
