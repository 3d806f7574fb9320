#include "support/copy_bytes.h"

#include "support/file.h"

#include <cstring>

namespace cdrm {
namespace {

unsigned char copy_buffer[copy_buffer_size];

} // namespace

bool copy_bytes(std::FILE* source, std::FILE* destination, std::uint32_t count) {
    bool complete = true;
    while (count > 0) {
        const std::size_t chunk = count <= copy_buffer_size ? count : copy_buffer_size;
        std::size_t got = 0;
        while (got < chunk) {
            const std::size_t read = std::fread(copy_buffer + got, 1, chunk - got, source);
            if (read == 0) {
                break;
            }
            got += read;
        }
        if (got < chunk) {
            complete = false;
            std::memset(copy_buffer + got, 0, chunk - got);
        }
        if (!write_all(destination, copy_buffer, chunk)) {
            return false;
        }
        count -= static_cast<std::uint32_t>(chunk);
    }
    return complete;
}

} // namespace cdrm
