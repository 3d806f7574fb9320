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

/// Aborts unless the patcher left `archive` as undoable as it must: the same size
/// as `before`, a patch log of whole records only, and every changed byte's old
/// value in the first record that covers it.
void check_undoable(const std::uint8_t* before, std::size_t size, std::FILE* archive,
                    std::FILE* patch_log);

/// An anonymous read-write file holding the bytes; the caller closes it.
std::FILE* input_file(const std::uint8_t* data, std::size_t size);

} // namespace cdrm::fuzz
