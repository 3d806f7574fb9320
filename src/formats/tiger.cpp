/*
 * Checks that an archive's header and file table fit in the source, walks the table's entries in
 * slices, and maps archive file names to numbers. `read_file_table` supplies the entry count that
 * a `FileTableWalk` relies on, so its status should be ok before a walk starts.
 */
#include "formats/tiger.h"

#include "formats/little_endian.h"
#include "platform/ascii.h"

#include <algorithm>
#include <array>

namespace cdrm {

FileTable read_file_table(const ByteSource& archive) {
    const std::int64_t file_size = archive.size();
    FileTable table;
    unsigned char header[tiger_header_size];
    if (file_size < tiger_header_size || !archive.read(0, header, sizeof header)) {
        table.status = FileTableStatus::header_unreadable;
        return table;
    }
    table.header.file_count = load_u32(header + 12);
    // The product is taken in 64 bits, so even the largest 32-bit count cannot wrap and pass the
    // check below. A table may end exactly at the file's end: 2 entries need 52 + 48 = 100 bytes.
    const std::int64_t table_bytes = tiger_file_entry_size * std::int64_t{table.header.file_count};
    table.status = tiger_header_size + table_bytes > file_size ? FileTableStatus::table_too_large
                                                               : FileTableStatus::ok;
    return table;
}

FileTableWalk::FileTableWalk(const ByteSource& archive, std::uint32_t file_count,
                             std::uint32_t first)
    : archive_(archive), count_(file_count), next_(first), slice_start_(first) {}

bool FileTableWalk::next_slice(TigerFileEntry& entry) {
    if (failed_ || next_ >= count_) {
        return false;
    }
    slice_start_ = next_;
    // With 5000 entries, a walk from 0 loads 4096 and then 904.
    slice_count_ = std::min(slice_entries, count_ - next_);
    slice_.resize(static_cast<std::size_t>(slice_count_) * tiger_file_entry_size);
    if (!archive_.read(file_entry_position(slice_start_), slice_.data(), slice_.size())) {
        // An empty slice sends each later `next` back here, where `failed_` stops it, so the
        // unread buffer is never parsed.
        slice_count_ = 0;
        failed_ = true;
        return false;
    }
    // This recurses only once, because the new slice holds at least one entry.
    return next(entry);
}

const char* file_table_problem(FileTableStatus status) {
    switch (status) {
    case FileTableStatus::ok:
        return "its file table can be read";
    case FileTableStatus::header_unreadable:
        return "the file is too short to hold the 52-byte archive header";
    case FileTableStatus::table_too_large:
        return "its file table does not fit in the file";
    case FileTableStatus::table_unreadable:
        break;
    }
    return "its file table cannot be read";
}

std::string archive_base_name(std::string_view archive_path) {
    const std::size_t cut = archive_path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? archive_path : archive_path.substr(cut + 1));
}

std::optional<std::uint32_t> archive_number_for(std::string_view base_name) {
    struct Row {
        std::string_view name;
        std::uint32_t number;
    };
    static constexpr std::array<Row, 4> rows{{
        {"bigfile.000.tiger", 0x00},
        {"bigfile.update1.000.000.tiger", 0x10},
        {"bigfile.update2.000.000.tiger", 0x20},
        {"bigfile.update3.000.000.tiger", 0x30},
    }};
    for (const Row& row : rows) {
        if (platform::ascii_iequals(base_name, row.name)) {
            return row.number;
        }
    }
    return std::nullopt;
}

} // namespace cdrm
