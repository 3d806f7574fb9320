// The compressed block format that CDRM.exe writes: the asset in chunks of at
// most 256 KiB, each compressed with zlib, behind a small header and a table of
// chunk sizes. Every chunk and the whole block start and end on 16-byte boundaries.
//
// Packing and unpacking go chunk by chunk between two open files, so memory
// stays a few chunks' worth whatever the size of the data.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cdrm::block {

inline constexpr char magic[4] = {'C', 'D', 'R', 'M'};
inline constexpr std::uint32_t format_version = 1;
inline constexpr std::size_t chunk_size = 256 * 1024;
inline constexpr std::size_t alignment = 16;

/// The header keeps the size of the data in 32 bits.
inline constexpr std::int64_t max_data_size = 0xFFFFFFFF;

/// How a pack or unpack ended, and on which side it failed.
struct [[nodiscard]] Outcome {
    enum class Kind {
        done,
        reading,   ///< the source could not be read
        writing,   ///< the destination could not be written
        zlib,      ///< zlib refused to work (out of memory)
        not_block, ///< the source is no valid block
    };
    Kind kind = Kind::done;
    std::string reason;

    bool ok() const { return kind == Kind::done; }
};

/// Writes the block for the first `data_size` bytes of `data` to the empty `block`.
[[nodiscard]] Outcome pack(const platform::File& data, std::uint32_t data_size,
                           platform::File& block);

/// Writes the data that `block` holds to the empty `data`.
[[nodiscard]] Outcome unpack(const platform::File& block, platform::File& data);

} // namespace cdrm::block
