// Moving a run of bytes from one file to another.
#pragma once

#include "platform/files.h"

#include <cstdint>

namespace cdrm {

/// Copies `count` bytes from `source` at `from` to `destination` at `to`, with
/// the system's file-to-file copy where it has one. Fails, saying why, when a
/// read or write fails or the source ends before `count` bytes.
[[nodiscard]] platform::Status copy_bytes(const platform::File& source, std::int64_t from,
                                          platform::File& destination, std::int64_t to,
                                          std::int64_t count);

} // namespace cdrm
