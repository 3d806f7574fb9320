/*
 * Converts between plain data and a block made of a header, a table of chunk sizes and one zlib
 * stream per chunk, each starting at an aligned offset. pack writes the streams first and the
 * header and table last, when the compressed sizes are known. unpack goes the other way, taking
 * one table entry and its stream at a time and checking the sizes before it uses them. Both hold
 * one chunk in memory at a time and return at the first failure, with a kind that tells a bad
 * block from a failed read, write or zlib call.
 */
#include "cdrm_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace cdrm::block {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t header_size = 16; // magic, version, chunk count, data size
constexpr std::size_t entry_size = 8;   // uncompressed size, compressed size

// Compressed bytes are read this much at a time, whatever a chunk claims.
constexpr std::size_t read_piece = 64 * 1024;

void put_u32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The bytes are widened before the shifts, so a high byte of 0x80 or more does not overflow a
// signed int.
std::uint32_t get_u32(const unsigned char* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

// Rounds up to a multiple of `alignment` and leaves a multiple as it is: were the step 16, 17
// would become 32 and 32 would stay.
std::int64_t aligned(std::int64_t size) {
    constexpr auto step = static_cast<std::int64_t>(alignment);
    return (size + step - 1) / step * step;
}

// Success is the empty Outcome that the functions below return as {}.
[[nodiscard]] Outcome failed(Outcome::Kind kind, std::string reason) {
    return {kind, std::move(reason)};
}

[[nodiscard]] Outcome not_block(std::string reason) {
    return failed(Outcome::Kind::not_block, std::move(reason));
}

std::string chunk_name(std::size_t index) {
    return "chunk " + std::to_string(index);
}

// Inflates one chunk's zlib stream of `packed_size` bytes at `at` into exactly
// `size` bytes of `out`. Bytes after the end of the stream are ignored.
[[nodiscard]] Outcome inflate_chunk(const platform::File& block, std::int64_t at,
                                    std::int64_t packed_size, unsigned char* out, std::size_t size,
                                    Bytes& piece, std::size_t index) {
    // The zeroed fields make zlib use its own allocator and start with no input.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return failed(Outcome::Kind::zlib, "zlib could not start to unpack");
    }
    stream.next_out = out;
    // The output space is exactly the size the table gives, so a stream that holds more cannot
    // write past it and does not count as whole.
    stream.avail_out = static_cast<uInt>(size);
    std::int64_t consumed = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        if (stream.avail_in == 0) {
            // The input is used up and the stream has not ended. The result is still Z_OK here, so
            // the loop needs this break, and the check below then refuses the chunk.
            if (consumed == packed_size) {
                break;
            }
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
                packed_size - consumed, static_cast<std::int64_t>(piece.size())));
            const platform::Status read = block.read_exact(at + consumed, piece.data(), want);
            if (!read.ok()) {
                inflateEnd(&stream);
                return failed(Outcome::Kind::reading, read.reason());
            }
            stream.next_in = piece.data();
            stream.avail_in = static_cast<uInt>(want);
            consumed += static_cast<std::int64_t>(want);
        }
        result = inflate(&stream, Z_NO_FLUSH);
    }
    // Both tests are needed: a stream may end properly and yet give fewer bytes than the table
    // says.
    const bool whole = result == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    if (!whole) {
        return not_block(chunk_name(index) + " does not unpack");
    }
    return {};
}

} // namespace

Outcome pack(const platform::File& data, std::uint32_t data_size, platform::File& block) {
    // Rounds up, so one byte more than a full chunk makes two chunks. Empty data makes none, and
    // the block is then only the padded header.
    const std::size_t chunks = (std::size_t{data_size} + chunk_size - 1) / chunk_size;
    // The table comes first but is known only at the end; it is written last.
    Bytes head(static_cast<std::size_t>(
                   aligned(static_cast<std::int64_t>(header_size + entry_size * chunks))),
               0);
    std::memcpy(head.data(), magic, 4);
    put_u32(head.data() + 4, format_version);
    put_u32(head.data() + 8, static_cast<std::uint32_t>(chunks));
    put_u32(head.data() + 12, data_size);

    Bytes chunk(std::min<std::size_t>(chunk_size, data_size));
    // compressBound gives the worst case for a full chunk. Rounding it up leaves room to pad the
    // stream in the same buffer.
    Bytes packed(static_cast<std::size_t>(
        aligned(static_cast<std::int64_t>(compressBound(static_cast<uLong>(chunk_size))))));
    auto at = static_cast<std::int64_t>(head.size());
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t start = i * chunk_size;
        // The last chunk takes what remains and may be shorter than the rest.
        const std::size_t size = std::min<std::size_t>(chunk_size, data_size - start);
        const platform::Status read =
            data.read_exact(static_cast<std::int64_t>(start), chunk.data(), size);
        if (!read.ok()) {
            return failed(Outcome::Kind::reading, read.reason());
        }
        // compress2 reads this as the room available and overwrites it with the size used, so it
        // is set anew for each chunk.
        auto packed_size = static_cast<uLongf>(packed.size());
        if (compress2(packed.data(), &packed_size, chunk.data(), static_cast<uLong>(size),
                      Z_BEST_COMPRESSION) != Z_OK) {
            return failed(Outcome::Kind::zlib, "zlib could not compress " + chunk_name(i));
        }
        const auto padded =
            static_cast<std::size_t>(aligned(static_cast<std::int64_t>(packed_size)));
        // The buffer still holds bytes of the previous chunk here; without this they would end up
        // in the padding.
        std::fill(packed.begin() + static_cast<std::ptrdiff_t>(packed_size),
                  packed.begin() + static_cast<std::ptrdiff_t>(padded), 0);
        const platform::Status written = block.write_all(at, packed.data(), padded);
        if (!written.ok()) {
            return failed(Outcome::Kind::writing, written.reason());
        }
        put_u32(head.data() + header_size + entry_size * i, static_cast<std::uint32_t>(size));
        // The table gets the size without padding; unpack does the same rounding to find the next
        // stream.
        put_u32(head.data() + header_size + entry_size * i + 4,
                static_cast<std::uint32_t>(packed_size));
        at += static_cast<std::int64_t>(padded);
    }
    // Written only after every chunk has succeeded, so a pack that fails earlier leaves no header
    // from this call.
    const platform::Status written = block.write_all(0, head.data(), head.size());
    if (!written.ok()) {
        return failed(Outcome::Kind::writing, written.reason());
    }
    return {};
}

Outcome unpack(const platform::File& block, platform::File& data) {
    const platform::Result<std::int64_t> block_size = block.size();
    if (!block_size.ok()) {
        return failed(Outcome::Kind::reading, block_size.status.reason());
    }
    const std::int64_t end = *block_size.value;
    unsigned char header[header_size] = {};
    // A block too short for a header skips the read, so that it is reported as not being a block
    // rather than as a read error.
    if (end >= static_cast<std::int64_t>(header_size)) {
        const platform::Status read = block.read_exact(0, header, header_size);
        if (!read.ok()) {
            return failed(Outcome::Kind::reading, read.reason());
        }
    }
    if (end < static_cast<std::int64_t>(header_size) || std::memcmp(header, magic, 4) != 0) {
        return not_block("it does not begin with \"CDRM\"");
    }
    if (get_u32(header + 4) != format_version) {
        return not_block("its format version is not " + std::to_string(format_version));
    }
    const std::size_t chunks = get_u32(header + 8);
    const std::int64_t total = get_u32(header + 12);
    std::int64_t at = aligned(static_cast<std::int64_t>(header_size + entry_size * chunks));
    // This comes before the loop so that a huge chunk count is refused before any entry is read.
    if (at > end) {
        return not_block("its chunk table does not fit in the block");
    }
    Bytes piece(read_piece);
    Bytes chunk(chunk_size);
    std::int64_t unpacked = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
        unsigned char entry[entry_size] = {};
        const platform::Status read = block.read_exact(
            static_cast<std::int64_t>(header_size + entry_size * i), entry, entry_size);
        if (!read.ok()) {
            return failed(Outcome::Kind::reading, read.reason());
        }
        const std::size_t size = get_u32(entry);
        const std::int64_t packed_size = get_u32(entry + 4);
        // `size` must fit the chunk buffer. `at` is rounded up after each chunk and can pass the
        // end when the last stream has no padding; that matters only if another chunk follows.
        // Once at <= end holds, the subtraction cannot go negative.
        if (size > chunk_size || at > end || packed_size > end - at) {
            return not_block(chunk_name(i) + " does not fit in the block");
        }
        // Checked before writing, so a lying table cannot make the output grow without end.
        if (unpacked + static_cast<std::int64_t>(size) > total) {
            return not_block("its chunks do not add up to the size in its header");
        }
        Outcome inflated = inflate_chunk(block, at, packed_size, chunk.data(), size, piece, i);
        if (!inflated.ok()) {
            return inflated;
        }
        // `unpacked` is both the running total and the place in the output where this chunk
        // belongs.
        const platform::Status written = data.write_all(unpacked, chunk.data(), size);
        if (!written.ok()) {
            return failed(Outcome::Kind::writing, written.reason());
        }
        unpacked += static_cast<std::int64_t>(size);
        at = aligned(at + packed_size);
    }
    // The check in the loop catches chunks that add up to too much; this one catches too little.
    if (unpacked != total) {
        return not_block("its chunks do not add up to the size in its header");
    }
    return {};
}

} // namespace cdrm::block
