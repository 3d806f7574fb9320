#include "formats/drm_reader.h"

#include "support/file.h"

#include <algorithm>

namespace cdrm {
namespace {

bool inside(std::int64_t position, std::int64_t size, std::int64_t file_size) {
    return position >= 0 && position <= file_size - size;
}

} // namespace

std::optional<DrmHeader> read_drm_at(std::FILE* archive, std::int64_t position,
                                     std::int64_t file_size) {
    unsigned char bytes[drm_header_size];
    if (!inside(position, drm_header_size, file_size) ||
        !read_at(archive, position, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    const DrmHeader header = parse_drm_header(bytes);
    if (header.version != drm_version) {
        return std::nullopt;
    }
    return header;
}

std::optional<SectionHeader> read_section_header_at(std::FILE* archive, std::int64_t position,
                                                    std::int64_t file_size) {
    unsigned char bytes[section_header_size];
    if (!inside(position, section_header_size, file_size) ||
        !read_at(archive, position, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    return parse_section_header(bytes);
}

std::optional<SectionLocator> read_section_locator_at(std::FILE* archive, std::int64_t position,
                                                      std::int64_t file_size) {
    unsigned char bytes[section_locator_size];
    if (!inside(position, section_locator_size, file_size) ||
        !read_at(archive, position, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    return parse_section_locator(bytes);
}

std::vector<SectionLocator> read_second_table(std::FILE* archive, std::int64_t drm,
                                              const DrmHeader& header, std::int64_t file_size) {
    const std::int64_t start = second_table_start(drm, header);
    std::int64_t count = header.section_count;
    if (start > file_size) {
        return {};
    }
    // The file's size bounds the count before it sizes any memory.
    count = std::min(count, (file_size - start) / section_locator_size);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count * section_locator_size));
    if (count == 0 || !read_at(archive, start, bytes.data(), bytes.size())) {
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
