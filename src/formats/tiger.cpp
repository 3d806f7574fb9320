#include "formats/tiger.h"

#include "formats/little_endian.h"
#include "platform/ascii.h"

#include <array>
#include <new>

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

    const std::int64_t table_bytes = tiger_file_entry_size * std::int64_t{table.header.file_count};
    if (tiger_header_size + table_bytes > file_size) {
        table.status = FileTableStatus::table_too_large;
        return table;
    }
    std::vector<unsigned char> raw;
    try {
        raw.resize(static_cast<std::size_t>(table_bytes));
        table.entries.resize(table.header.file_count);
    } catch (const std::bad_alloc&) {
        table.entries.clear();
        table.status = FileTableStatus::table_unreadable;
        return table;
    }
    if (!archive.read(tiger_header_size, raw.data(), raw.size())) {
        table.entries.clear();
        table.status = FileTableStatus::table_unreadable;
        return table;
    }
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        table.entries[i].offset =
            load_u32(raw.data() + i * static_cast<std::size_t>(tiger_file_entry_size) + 20);
    }
    table.status = FileTableStatus::ok;
    return table;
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
