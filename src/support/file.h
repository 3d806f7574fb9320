// Owned stdio streams and positioned reads and writes of whole byte runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace cdrm {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

/// An open stream that closes itself; empty when the open failed.
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::string& path, const char* mode);

/// Reads exactly `size` bytes at `position`; false when fewer could be had.
bool read_at(std::FILE* file, std::int64_t position, void* buffer, std::size_t size);

/// Writes all `size` bytes at `position`; false when the stream refused any.
bool write_at(std::FILE* file, std::int64_t position, const void* buffer, std::size_t size);

/// Writes all `size` bytes at the current position.
bool write_all(std::FILE* file, const void* buffer, std::size_t size);

/// Size of the file behind the stream (the stream is left at its end), or -1.
std::int64_t size_of(std::FILE* file);

} // namespace cdrm
