// What the fuzz targets share: quiet output, and files in the system's temporary
// folder that hold one input at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace cdrm::fuzz {

/// Sends the tool's console output nowhere, once.
void silence_output();

/// A path in the temporary folder that no other running target uses.
std::string scratch_path(const std::string& name);

/// Writes `size` bytes to `path`; false when it could not.
bool write_input(const std::string& path, const std::uint8_t* data, std::size_t size);

/// An anonymous read-write file holding the bytes; the caller closes it.
std::FILE* input_file(const std::uint8_t* data, std::size_t size);

} // namespace cdrm::fuzz
