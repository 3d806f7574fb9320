// What the fuzz targets share: quiet output, a patch made in memory with the
// tool's own planner, and the tool's own reversal judgement applied to it.
#pragma once

#include "inject/reference_patcher.h"
#include "patchlog/log_judgement.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cdrm::fuzz {

using Bytes = std::vector<unsigned char>;

/// Sends the tool's console output nowhere, once.
void silence_output();

/// A path in the temporary folder that no other running target uses.
std::string scratch_path(const std::string& name);

/// Writes `size` bytes to `path`; false when it could not.
[[nodiscard]] bool write_input(const std::string& path, const std::uint8_t* data, std::size_t size);

/// An archive patched the way patch mode does it, and the log it wrote; or,
/// for a plan that patch mode refuses, the archive as it was and no log.
struct Patched {
    Bytes archive;
    std::string log;
    bool refused = false;
};

/// Plans the patch of `original` with `block` appended, writes the log's text,
/// appends the block and makes the planned rewrites, all in memory. Locators
/// get `archive_value` and the append's offset and size.
Patched patch_in_memory(const Bytes& original, const Bytes& block, const ReferenceRequest& request,
                        std::uint32_t archive_value);

/// Undoes the log in memory as the reversal does: it reads the log, judges it
/// against the archive, writes the old bytes and cuts. False when the reversal
/// would refuse the log or the archive, or would find nothing to write.
bool reverse_in_memory(const std::string& log, Bytes& archive);

/// Aborts unless the reversal of `patched` gives back `original`, byte for byte
/// and size included, and a second look finds the log undone; a refused patch
/// must have changed nothing.
void check_undoable(const Bytes& original, const Patched& patched);

} // namespace cdrm::fuzz
