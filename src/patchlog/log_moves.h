// Giving a finished file its name in Tools, never over another file. Where a
// file system cannot refuse a taken name in a move (FAT, exFAT), the name is
// first taken by an empty file made exclusively, and the file is moved over
// it: safe under the lock on Tools, and an empty name left by a power cut holds
// no undo.
#pragma once

#include "platform/files.h"

#include <functional>
#include <string>

namespace cdrm {

/// Moves `from` to the free name `to`; `reserve` is set for good once the file
/// system turns out to need a reservation. Problem::exists when `to` is taken.
[[nodiscard]] platform::Status move_to_free_name(const std::string& from, const std::string& to,
                                                 bool& reserve);

/// Syncs the file at `path`. Where a folder's sync does nothing (FAT drivers
/// that keep a file's entry with its size), that is what puts a name that a
/// move gave it on disk.
[[nodiscard]] platform::Status sync_file_at(const std::string& path);

/// A file written whole under a temporary name, or why not.
struct PartialFile {
    platform::Status status;
    std::string path;  ///< the name it went to, or the last one tried
    bool made = false; ///< a file of `path` was made, and is the caller's to remove
};

/// Writes a file whole with `write` (from its start), synced and closed, under
/// the first free one of the temporary names of `base` in `tools` (see
/// `partial_name`), each made exclusively.
PartialFile write_partial(const std::string& tools, const char* base,
                          const std::function<platform::Status(platform::File&)>& write);

} // namespace cdrm
