// The tool's one door to the file system. Paths are UTF-8 text on every platform;
// on POSIX a backslash in a path counts as a directory separator, so paths joined
// with "\\" work there as they do on Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cdrm::platform {

/// Opens `path` with a C stdio mode ("rb", "r+b", "wt", "rt", "wb").
/// Returns nullptr when the file cannot be opened; the caller owns the stream.
std::FILE* open_file(const std::string& path, const char* mode);

/// Absolute positioning with 64-bit offsets; false when the stream refused it.
bool seek_to(std::FILE* file, std::int64_t position);
bool seek_to_end(std::FILE* file);

/// The stream's position, or -1 when it cannot be told.
std::int64_t position_of(std::FILE* file);

/// Hands the stream's buffer to the system and asks the system to put the
/// file's data on disk. False when either step failed.
bool sync_to_disk(std::FILE* file);

/// Deletes the file; false when it could not be deleted (a missing file included).
bool remove_file(const std::string& path);

/// Puts `from` in the place of `to`, replacing it; false when it could not.
bool replace_file(const std::string& from, const std::string& to);

/// True when `path` can be opened for reading and is not a directory.
bool is_readable_file(const std::string& path);

/// True when both paths name one and the same existing file.
bool same_file(const std::string& a, const std::string& b);

/// Descriptor-level access that denies other programs nothing, used only to set
/// a file's length. `open_descriptor` returns -1 when the file cannot be opened.
int open_descriptor(const std::string& path);
bool set_descriptor_length(int descriptor, std::int64_t length);
void close_descriptor(int descriptor);

} // namespace cdrm::platform
