// Moving a run of bytes between two streams through the one copy buffer.
#pragma once

#include <cstdint>
#include <cstdio>

namespace cdrm {

inline constexpr std::size_t copy_buffer_size = 4096;

/// Copies `count` bytes from the source's position to the destination's position
/// in chunks of at most 4096 bytes; neither stream is positioned. When the source
/// ends early, zero bytes stand in for the missing ones, so the destination always
/// receives `count` bytes. Returns false when a read came up short or a write failed.
bool copy_bytes(std::FILE* source, std::FILE* destination, std::uint32_t count);

} // namespace cdrm
