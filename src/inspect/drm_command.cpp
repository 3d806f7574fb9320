#include "inspect/drm_command.h"

#include "formats/byte_source.h"
#include "formats/drm_reader.h"
#include "inspect/table.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>

namespace cdrm::inspect {
namespace {

bool complete(const DrmReport& report) {
    return report.whole_headers == report.header.section_count &&
           report.whole_locators == report.header.section_count;
}

std::string summary_line(const DrmReport& report) {
    const unsigned count = report.header.section_count;
    if (complete(report)) {
        return formatted("Both section tables hold all %s",
                         counted(count, "section", "sections").c_str());
    }
    return formatted("The header promises %s, but the file ends after %u records of the 1st "
                     "section table and %u of the 2nd",
                     counted(count, "section", "sections").c_str(), unsigned{report.whole_headers},
                     unsigned{report.whole_locators});
}

} // namespace

Staged<DrmReport> inspect_drm(const std::string& path) {
    const platform::Result<ReadableFile> file = open_for_reading(path);
    if (!file.ok()) {
        return Staged<DrmReport>::stopped(
            formatted("Cannot read %s (%s)\n", path.c_str(), file.status.reason().c_str()));
    }
    const ReadableFile& bytes = *file.value;
    const std::optional<DrmHeader> header = read_drm_at(bytes, 0);
    if (!header) {
        std::uint32_t version = 0;
        if (!read_u32_at(bytes, 0, version) || bytes.size() < drm_header_size) {
            return Staged<DrmReport>::stopped(formatted(
                "%s is no DRM: its %lld bytes cannot hold a DRM header of %d bytes\n", path.c_str(),
                static_cast<long long>(bytes.size()), static_cast<int>(drm_header_size)));
        }
        return Staged<DrmReport>::stopped(
            formatted("%s is no DRM: it begins with version %u, not %u\n", path.c_str(),
                      unsigned{version}, unsigned{drm_version}));
    }

    DrmReport report;
    report.path = path;
    report.file_size = bytes.size();
    report.header = *header;
    report.second_table = second_table_start(0, *header);
    // A count the file cannot hold stops at the first record past its end.
    std::vector<SectionHeader> headers;
    for (std::uint32_t i = 0; i < header->section_count; ++i) {
        const std::optional<SectionHeader> record =
            read_section_header_at(bytes, first_table_record_position(0, i));
        if (!record) {
            break;
        }
        headers.push_back(*record);
    }
    const std::vector<SectionLocator> locators = read_second_table(bytes, 0, *header);
    report.whole_headers = static_cast<std::uint32_t>(headers.size());
    report.whole_locators = static_cast<std::uint32_t>(locators.size());
    const std::size_t rows = std::max(headers.size(), locators.size());
    for (std::size_t i = 0; i < rows; ++i) {
        DrmSectionRow row;
        row.number = static_cast<std::uint32_t>(i + 1);
        if (i < headers.size()) {
            row.header = headers[i];
        }
        if (i < locators.size()) {
            row.locator = locators[i];
        }
        report.rows.push_back(row);
    }
    return Staged<DrmReport>::done(std::move(report));
}

ExitStatus drm_status(const DrmReport& report) {
    return complete(report) ? ExitStatus::all_well : ExitStatus::problem_found;
}

std::string drm_text(const DrmReport& report) {
    const DrmHeader& header = report.header;
    std::string text = formatted(
        "DRM %s: %lld bytes, version %u, %s, gaps of %u and %u bytes, 2nd section table at %s\n",
        report.path.c_str(), static_cast<long long>(report.file_size), unsigned{header.version},
        counted(header.section_count, "section", "sections").c_str(), unsigned{header.gap_size_1},
        unsigned{header.gap_size_2}, hex8(static_cast<std::uint32_t>(report.second_table)).c_str());
    Table table({{"section", Table::Align::right},
                 {"tag", Table::Align::right},
                 {"hash"},
                 {"body size", Table::Align::right},
                 {"drm_offset"},
                 {"locator word"},
                 {"archive"},
                 {"cdrm_offset"},
                 {"cdrm_size", Table::Align::right}});
    for (const DrmSectionRow& row : report.rows) {
        std::vector<std::string> cells{std::to_string(row.number)};
        if (row.header) {
            const SectionHeader& h = *row.header;
            cells.insert(cells.end(), {std::to_string(h.tag), hex8(h.asset_hash),
                                       std::to_string(h.asset_body_size), hex8(h.drm_offset)});
        } else {
            cells.insert(cells.end(), {"-", "-", "-", "-"});
        }
        if (row.locator) {
            const SectionLocator& l = *row.locator;
            cells.insert(cells.end(), {hex8(l.locator_word), hex8(l.archive), hex8(l.cdrm_offset),
                                       std::to_string(l.cdrm_size)});
        } else {
            cells.insert(cells.end(), {"-", "-", "-", "-"});
        }
        table.add_row(std::move(cells));
    }
    return text + table.text() + summary_line(report) + "\n";
}

Json drm_json(const DrmReport& report) {
    Json sections = Json::array();
    for (const DrmSectionRow& row : report.rows) {
        Json section;
        section["number"] = row.number;
        const std::optional<SectionHeader>& h = row.header;
        section["tag"] = h ? Json(h->tag) : Json(nullptr);
        section["hash"] = h ? Json(h->asset_hash) : Json(nullptr);
        section["body_size"] = h ? Json(h->asset_body_size) : Json(nullptr);
        section["drm_offset"] = h ? Json(h->drm_offset) : Json(nullptr);
        Json locator = nullptr;
        if (row.locator) {
            locator = Json::object();
            locator["word"] = row.locator->locator_word;
            locator["archive_value"] = row.locator->archive;
            locator["cdrm_offset"] = row.locator->cdrm_offset;
            locator["cdrm_size"] = row.locator->cdrm_size;
        }
        section["locator"] = std::move(locator);
        sections.push_back(std::move(section));
    }
    Json document = json_document();
    document["drm_path"] = with_native_separators(report.path);
    document["file_size"] = report.file_size;
    document["version"] = report.header.version;
    document["section_count"] = report.header.section_count;
    document["gap_size_1"] = report.header.gap_size_1;
    document["gap_size_2"] = report.header.gap_size_2;
    document["second_table"] = report.second_table;
    document["sections"] = std::move(sections);
    document["complete"] = complete(report);
    document["summary"] = summary_line(report);
    return document;
}

} // namespace cdrm::inspect
