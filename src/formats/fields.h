// Single 32-bit fields of a game file, read and written at absolute positions.
#pragma once

#include <cstdint>
#include <cstdio>

namespace cdrm {

/// Reads the little-endian word at `position`; false (and `value` untouched)
/// when four bytes cannot be read there.
bool read_u32_field(std::FILE* file, std::int64_t position, std::uint32_t& value);

/// Writes `value` as a little-endian word at `position`.
bool write_u32_field(std::FILE* file, std::int64_t position, std::uint32_t value);

} // namespace cdrm
