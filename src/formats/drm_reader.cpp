#include "formats/drm_reader.h"

#include <algorithm>

namespace cdrm {
namespace {

bool inside(std::int64_t position, std::int64_t size, std::int64_t file_size) {
    return position >= 0 && position <= file_size - size;
}

// One record of `Size` bytes at `position`, parsed, when it lies wholly inside the file.
template <std::int64_t Size, typename Record>
std::optional<Record> read_record_at(const ByteSource& archive, std::int64_t position,
                                     Record (*parse)(const unsigned char (&)[Size])) {
    unsigned char bytes[Size];
    if (!inside(position, Size, archive.size()) || !archive.read(position, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    return parse(bytes);
}

} // namespace

std::optional<DrmHeader> read_drm_at(const ByteSource& archive, std::int64_t position) {
    const std::optional<DrmHeader> header = read_record_at(archive, position, parse_drm_header);
    if (!header || header->version != drm_version) {
        return std::nullopt;
    }
    return header;
}

std::optional<SectionHeader> read_section_header_at(const ByteSource& archive,
                                                    std::int64_t position) {
    return read_record_at(archive, position, parse_section_header);
}

std::optional<SectionLocator> read_section_locator_at(const ByteSource& archive,
                                                      std::int64_t position) {
    return read_record_at(archive, position, parse_section_locator);
}

std::vector<SectionLocator> read_second_table(const ByteSource& archive, std::int64_t drm,
                                              const DrmHeader& header) {
    const std::int64_t file_size = archive.size();
    const std::int64_t start = second_table_start(drm, header);
    std::int64_t count = header.section_count;
    if (start > file_size) {
        return {};
    }
    // The file's size bounds the count before it sizes any memory.
    count = std::min(count, (file_size - start) / section_locator_size);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count * section_locator_size));
    if (count == 0 || !archive.read(start, bytes.data(), bytes.size())) {
        return {};
    }
    std::vector<SectionLocator> records(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < records.size(); ++i) {
        unsigned char record[section_locator_size];
        std::copy_n(bytes.data() + i * section_locator_size, section_locator_size, record);
        records[i] = parse_section_locator(record);
    }
    return records;
}

} // namespace cdrm
