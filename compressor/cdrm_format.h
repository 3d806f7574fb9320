// The compressed block format that CDRM.exe writes: the asset in chunks of at
// most 256 KiB, each compressed with zlib, behind a small header and a table of
// chunk sizes. Every chunk and the whole block start and end on 16-byte boundaries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cdrm::block {

using Bytes = std::vector<unsigned char>;

inline constexpr char magic[4] = {'C', 'D', 'R', 'M'};
inline constexpr std::uint32_t format_version = 1;
inline constexpr std::size_t chunk_size = 256 * 1024;
inline constexpr std::size_t alignment = 16;

/// Packs `data` into a block. False (and `block` untouched) when zlib failed.
bool pack(const Bytes& data, Bytes& block);

/// Unpacks a block. False with a reason in `error` when it is no valid block.
bool unpack(const Bytes& block, Bytes& data, std::string& error);

} // namespace cdrm::block
