// Giving a finished file its name in Tools, never over another file. Where a
// file system cannot refuse a taken name in a move (FAT, exFAT), the name is
// first taken by an empty file made exclusively, and the file is moved over
// it: safe under the lock on Tools, and an empty name left by a power cut holds
// no undo.
#pragma once

#include "platform/files.h"

#include <string>

namespace cdrm {

/// Moves `from` to the free name `to`; `reserve` is set for good once the file
/// system turns out to need a reservation. Problem::exists when `to` is taken.
[[nodiscard]] platform::Status move_to_free_name(const std::string& from, const std::string& to,
                                                 bool& reserve);

} // namespace cdrm
