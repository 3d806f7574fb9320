// 32-bit little-endian words, independent of the host's byte order.
#pragma once

#include <cstdint>

namespace cdrm {

// Builds and splits words by shifts. Each byte is widened to unsigned 32 bits first, so a high top
// byte cannot shift into a sign bit; bytes 34 12 00 00 load as 0x1234.
constexpr std::uint32_t load_u32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

constexpr void store_u32(unsigned char* bytes, std::uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

} // namespace cdrm
