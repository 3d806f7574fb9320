// The tiger archive: its header and file table, the four patchable archive names,
// the archive value written into locators, and the layout of an appended block.
#pragma once

#include "formats/byte_source.h"
#include "formats/little_endian.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cdrm {

inline constexpr std::int64_t tiger_header_size = 52;
inline constexpr std::int64_t tiger_file_entry_size = 24;

/// Archives are addressed with signed 32-bit positions: every byte lies below this.
inline constexpr std::int64_t archive_size_limit = std::int64_t{1} << 31;

struct TigerHeader {
    std::uint32_t file_count = 0; ///< at offset 12
};

struct TigerFileEntry {
    std::uint32_t offset = 0; ///< at offset 20: where the entry's resource begins
};

constexpr std::int64_t file_entry_position(std::uint32_t index) {
    return tiger_header_size + tiger_file_entry_size * std::int64_t{index};
}

enum class FileTableStatus {
    ok,
    header_unreadable, ///< the file is shorter than the 52-byte header
    table_too_large,   ///< `file_count` entries do not fit in the file
    table_unreadable,  ///< a read of the table failed
};

struct FileTable {
    FileTableStatus status = FileTableStatus::header_unreadable;
    TigerHeader header;
};

/// Reads the header and checks that `file_count` entries fit in the source.
/// The entries themselves are read by a `FileTableWalk`, a slice at a time.
FileTable read_file_table(const ByteSource& archive);

/// The entries of a file table that fits its source, in table order, read a
/// slice at a time so that memory does not follow `file_count`.
class FileTableWalk {
public:
    /// The walk starts at entry `first`.
    FileTableWalk(const ByteSource& archive, std::uint32_t file_count, std::uint32_t first = 0);

    /// The next entry; false after the last one, or when a read failed.
    [[nodiscard]] bool next(TigerFileEntry& entry) {
        if (next_ < slice_start_ + slice_count_) {
            entry.offset = load_u32(
                slice_.data() + std::size_t{next_++ - slice_start_} * tiger_file_entry_size + 20);
            return true;
        }
        return next_slice(entry);
    }

    /// The index of the entry `next` gave last.
    std::uint32_t index() const { return next_ - 1; }

    /// True when the walk stopped at a read that failed.
    bool failed() const { return failed_; }

private:
    static constexpr std::uint32_t slice_entries = 4096;

    [[nodiscard]] bool next_slice(TigerFileEntry& entry);

    const ByteSource& archive_;
    std::uint32_t count_;
    std::uint32_t next_ = 0;
    std::uint32_t slice_start_ = 0;
    std::uint32_t slice_count_ = 0;
    std::vector<unsigned char> slice_;
    bool failed_ = false;
};

/// What is wrong with a file table that could not be read, for messages.
const char* file_table_problem(FileTableStatus status);

/// The file name of an archive path: the text after its last separator, a
/// backslash or a slash, whichever comes later; the whole path when it has none.
std::string archive_base_name(std::string_view archive_path);

/// 0x00, 0x10, 0x20 or 0x30 for the four patchable names (ASCII case ignored);
/// nothing for any other name.
std::optional<std::uint32_t> archive_number_for(std::string_view base_name);

/// What a locator pointing into the target archive holds in its `archive` field.
constexpr std::uint32_t archive_value_for(std::uint32_t archive_number) {
    return archive_number == 0x20 ? 0x140000u : 0x1e0000u;
}

/// Appended blocks start on this boundary and are followed by zeros up to the
/// next boundary plus `trailing_fill_extra`.
inline constexpr std::int64_t block_alignment = 2048;
inline constexpr std::int64_t trailing_fill_extra = 133120;

constexpr std::int64_t align_to_block(std::int64_t position) {
    return (position + block_alignment - 1) & ~(block_alignment - 1);
}

/// The archive's size after a block of `block_size` bytes is appended to an
/// archive of `archive_size` bytes.
constexpr std::int64_t size_after_append(std::int64_t archive_size, std::int64_t block_size) {
    return align_to_block(align_to_block(archive_size) + block_size) + trailing_fill_extra;
}

/// Where an appended block and its fills lie.
struct AppendLayout {
    std::int64_t original_size = 0; ///< A: the archive's size before
    std::int64_t cdrm_offset = 0;   ///< O: where the block starts, a multiple of 2048
    std::int64_t block_size = 0;    ///< S
    std::int64_t patched_size = 0;  ///< B: the size after the trailing fill
};

constexpr AppendLayout append_layout(std::int64_t archive_size, std::int64_t block_size) {
    return {archive_size, align_to_block(archive_size), block_size,
            size_after_append(archive_size, block_size)};
}

} // namespace cdrm
