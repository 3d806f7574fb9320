/*
 * Moves one word between a file and an integer through a four-byte buffer, so the byte order on
 * disk does not depend on the host.
 */
#include "formats/fields.h"

#include "formats/little_endian.h"
#include "support/file.h"

namespace cdrm {

bool read_u32_field(std::FILE* file, std::int64_t position, std::uint32_t& value) {
    unsigned char bytes[4];
    if (!read_at(file, position, bytes, sizeof bytes)) {
        return false;
    }
    value = load_u32(bytes);
    return true;
}

bool write_u32_field(std::FILE* file, std::int64_t position, std::uint32_t value) {
    unsigned char bytes[4];
    store_u32(bytes, value);
    return write_at(file, position, bytes, sizeof bytes);
}

} // namespace cdrm
