// Where the readers of game records get their bytes: an open file, or a view
// of one with changes laid over it. Positions are absolute byte positions.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace cdrm {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    /// The number of bytes the source holds.
    virtual std::int64_t size() const = 0;

    /// Exactly `count` bytes at `position`; false when they cannot all be had.
    [[nodiscard]] virtual bool read(std::int64_t position, void* buffer,
                                    std::size_t count) const = 0;

    /// True when reading these bytes now would cost no call to the system.
    virtual bool at_hand(std::int64_t /*position*/, std::size_t /*count*/) const { return false; }

    /// The `count` bytes at `position` where the source keeps them, as `read`
    /// would give them, valid until the next call on the source; null when the
    /// source keeps them nowhere, and `read` must copy them.
    virtual const unsigned char* view(std::int64_t /*position*/, std::size_t /*count*/) const {
        return nullptr;
    }

    /// The open file the bytes come from, for hints about what will be read
    /// next; null for bytes that are no file's.
    virtual const platform::File* file() const { return nullptr; }
};

/// An open file as a source, measured once.
class FileBytes final : public ByteSource {
public:
    FileBytes(const platform::File& file, std::int64_t size) : file_(file), size_(size) {}
    std::int64_t size() const override { return size_; }
    [[nodiscard]] bool read(std::int64_t position, void* buffer, std::size_t count) const override;
    const platform::File* file() const override { return &file_; }

private:
    const platform::File& file_;
    std::int64_t size_;
};

/// A file opened for reading only and measured once, as a source.
class ReadableFile final : public ByteSource {
public:
    ReadableFile(platform::File file, std::int64_t size) : file_(std::move(file)), size_(size) {}
    std::int64_t size() const override { return size_; }
    [[nodiscard]] bool read(std::int64_t position, void* buffer, std::size_t count) const override {
        return FileBytes(file_, size_).read(position, buffer, count);
    }
    const platform::File* file() const override { return &file_; }

private:
    platform::File file_;
    std::int64_t size_;
};

/// Opens a regular file for reading and measures it; the status says why not.
[[nodiscard]] platform::Result<ReadableFile> open_for_reading(const std::string& path);

/// Reads the little-endian word at `position`; false (and `value` untouched)
/// when four bytes cannot be read there.
[[nodiscard]] bool read_u32_at(const ByteSource& source, std::int64_t position,
                               std::uint32_t& value);

} // namespace cdrm

namespace cdrm {

/// Bytes held in memory as a source; the caller keeps them alive.
class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(size_); }
    [[nodiscard]] bool read(std::int64_t position, void* buffer, std::size_t count) const override;
    bool at_hand(std::int64_t position, std::size_t count) const override {
        return view(position, count) != nullptr;
    }
    const unsigned char* view(std::int64_t position, std::size_t count) const override {
        const bool inside = position >= 0 && position <= size() - static_cast<std::int64_t>(count);
        return inside ? data_ + position : nullptr;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};

} // namespace cdrm
