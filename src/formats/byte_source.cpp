/*
 * Reads for the byte sources, from an open file or from memory, and a word reader that works on
 * either through their common interface. A range not wholly inside the measured size is refused
 * before any byte is fetched.
 */
#include "formats/byte_source.h"

#include "formats/little_endian.h"

#include <cstring>

namespace cdrm {

bool FileBytes::read(std::int64_t position, void* buffer, std::size_t count) const {
    // Subtracting from the size avoids the overflow that position + count could cause. With 10
    // bytes and a count of 4, position 6 passes and 7 fails; a count above the size makes the
    // limit negative.
    if (position < 0 || position > size_ - static_cast<std::int64_t>(count)) {
        return false;
    }
    return file_.read_exactly(position, buffer, count);
}

platform::Result<ReadableFile> open_for_reading(const std::string& path) {
    std::int64_t size = 0;
    platform::Result<platform::File> file =
        platform::open_regular(path, platform::Access::read, &size);
    if (!file.ok()) {
        return {std::move(file.status), {}};
    }
    return {{}, ReadableFile(std::move(*file.value), size)};
}

bool read_u32_at(const ByteSource& source, std::int64_t position, std::uint32_t& value) {
    unsigned char bytes[4];
    if (!source.read(position, bytes, sizeof bytes)) {
        return false;
    }
    value = load_u32(bytes);
    return true;
}

} // namespace cdrm

namespace cdrm {

bool MemoryBytes::read(std::int64_t position, void* buffer, std::size_t count) const {
    if (position < 0 || position > size() - static_cast<std::int64_t>(count)) {
        return false;
    }
    // memcpy must not be given a null pointer even for zero bytes, and an empty source may hold
    // one.
    if (count > 0) {
        std::memcpy(buffer, data_ + position, count);
    }
    return true;
}

} // namespace cdrm
