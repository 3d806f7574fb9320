#include "cdrm_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace cdrm::block {
namespace {

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint32_t get_u32(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

std::size_t aligned(std::size_t size) {
    return (size + alignment - 1) / alignment * alignment;
}

constexpr std::size_t header_size = 16; // magic, version, chunk count, data size

} // namespace

bool pack(const Bytes& data, Bytes& block) {
    const std::size_t chunks = (data.size() + chunk_size - 1) / chunk_size;
    Bytes result(aligned(header_size + 8 * chunks), 0);
    std::memcpy(result.data(), magic, 4);
    put_u32(result, 4, format_version);
    put_u32(result, 8, static_cast<std::uint32_t>(chunks));
    put_u32(result, 12, static_cast<std::uint32_t>(data.size()));
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t start = i * chunk_size;
        const std::size_t length = std::min(chunk_size, data.size() - start);
        uLongf packed_size = compressBound(static_cast<uLong>(length));
        Bytes packed(packed_size);
        if (compress2(packed.data(), &packed_size, data.data() + start, static_cast<uLong>(length),
                      Z_BEST_COMPRESSION) != Z_OK) {
            return false;
        }
        put_u32(result, header_size + 8 * i, static_cast<std::uint32_t>(length));
        put_u32(result, header_size + 8 * i + 4, static_cast<std::uint32_t>(packed_size));
        result.insert(result.end(), packed.begin(),
                      packed.begin() + static_cast<long>(packed_size));
        result.resize(aligned(result.size()), 0);
    }
    block = std::move(result);
    return true;
}

bool unpack(const Bytes& block, Bytes& data, std::string& error) {
    if (block.size() < header_size || std::memcmp(block.data(), magic, 4) != 0) {
        error = "it does not begin with \"CDRM\"";
        return false;
    }
    if (get_u32(block, 4) != format_version) {
        error = "its format version is not " + std::to_string(format_version);
        return false;
    }
    const std::size_t chunks = get_u32(block, 8);
    const std::size_t total = get_u32(block, 12);
    if (chunks > block.size() / 8 || aligned(header_size + 8 * chunks) > block.size()) {
        error = "its chunk table does not fit in the block";
        return false;
    }
    Bytes result;
    std::size_t at = aligned(header_size + 8 * chunks);
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t length = get_u32(block, header_size + 8 * i);
        const std::size_t packed_size = get_u32(block, header_size + 8 * i + 4);
        if (length > chunk_size || packed_size > block.size() - at) {
            error = "chunk " + std::to_string(i) + " does not fit in the block";
            return false;
        }
        const std::size_t start = result.size();
        result.resize(start + length);
        uLongf unpacked = static_cast<uLongf>(length);
        if (uncompress(result.data() + start, &unpacked, block.data() + at,
                       static_cast<uLong>(packed_size)) != Z_OK ||
            unpacked != length) {
            error = "chunk " + std::to_string(i) + " does not unpack";
            return false;
        }
        at = aligned(at + packed_size);
    }
    if (result.size() != total) {
        error = "its chunks do not add up to the size in its header";
        return false;
    }
    data = std::move(result);
    return true;
}

} // namespace cdrm::block
