#include "inspect/archive_command.h"

#include "formats/byte_source.h"
#include "formats/drm_reader.h"
#include "formats/tiger.h"
#include "inspect/table.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>

namespace cdrm::inspect {
namespace {

std::string contents_of(const ArchiveEntryRow& row) {
    if (!row.size) {
        return "outside the file";
    }
    if (row.drm_sections) {
        return "DRM with " + counted(*row.drm_sections, "section", "sections");
    }
    return "other";
}

std::string summary_line(const ArchiveReport& report) {
    return counted(report.file_count, "entry", "entries") + ": " +
           counted(report.drms, "DRM", "DRMs") + ", " + std::to_string(report.others) + " other, " +
           std::to_string(report.outside) + " outside the file";
}

} // namespace

Staged<ArchiveReport> inspect_archive(const std::string& path) {
    const platform::Result<ReadableFile> file = open_for_reading(path);
    if (!file.ok()) {
        return Staged<ArchiveReport>::stopped(
            formatted("Cannot read %s (%s)\n", path.c_str(), file.status.reason().c_str()));
    }
    const ReadableFile& bytes = *file.value;
    const FileTable table = read_file_table(bytes);
    if (table.status != FileTableStatus::ok) {
        return Staged<ArchiveReport>::stopped(formatted(
            "%s is no readable archive: %s\n", path.c_str(), file_table_problem(table.status)));
    }

    ArchiveReport report;
    report.path = path;
    report.file_size = bytes.size();
    report.file_count = table.header.file_count;
    // The table need not be in offset order, so each size runs to the nearest
    // offset above its own.
    std::vector<std::int64_t> starts;
    for (const TigerFileEntry& entry : table.entries) {
        if (entry.offset < report.file_size) {
            starts.push_back(entry.offset);
        }
    }
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        ArchiveEntryRow row;
        row.index = static_cast<std::uint32_t>(i);
        row.offset = table.entries[i].offset;
        if (row.offset >= report.file_size) {
            ++report.outside;
        } else {
            const auto next = std::upper_bound(starts.begin(), starts.end(), row.offset);
            row.size = (next == starts.end() ? report.file_size : *next) - row.offset;
            const std::optional<DrmHeader> drm = read_drm_at(bytes, row.offset);
            if (drm) {
                row.drm_sections = drm->section_count;
                ++report.drms;
            } else {
                ++report.others;
            }
        }
        report.rows.push_back(row);
    }
    return Staged<ArchiveReport>::done(std::move(report));
}

ExitStatus archive_status(const ArchiveReport& report) {
    return report.outside == 0 ? ExitStatus::all_well : ExitStatus::problem_found;
}

std::string archive_text(const ArchiveReport& report) {
    std::string text = formatted(
        "Archive %s: %lld bytes, %s in its file table (a size runs to the next higher offset in "
        "the table, or to the end of the file)\n",
        report.path.c_str(), static_cast<long long>(report.file_size),
        counted(report.file_count, "entry", "entries").c_str());
    Table table(
        {{"entry", Table::Align::right}, {"offset"}, {"size", Table::Align::right}, {"contents"}});
    for (const ArchiveEntryRow& row : report.rows) {
        table.add_row({std::to_string(row.index), hex8(row.offset),
                       row.size ? std::to_string(*row.size) : "-", contents_of(row)});
    }
    return text + table.text() + summary_line(report) + "\n";
}

Json archive_json(const ArchiveReport& report) {
    Json entries = Json::array();
    for (const ArchiveEntryRow& row : report.rows) {
        Json entry;
        entry["index"] = row.index;
        entry["offset"] = row.offset;
        entry["size"] = row.size ? Json(*row.size) : Json(nullptr);
        entry["contents"] = !row.size ? "outside" : row.drm_sections ? "drm" : "other";
        entry["sections"] = row.drm_sections ? Json(*row.drm_sections) : Json(nullptr);
        entries.push_back(std::move(entry));
    }
    Json document = json_document();
    document["archive"] = archive_base_name(report.path);
    document["archive_path"] = with_native_separators(report.path);
    document["file_size"] = report.file_size;
    document["file_count"] = report.file_count;
    document["entries"] = std::move(entries);
    document["drms"] = report.drms;
    document["others"] = report.others;
    document["outside"] = report.outside;
    document["summary"] = summary_line(report);
    return document;
}

} // namespace cdrm::inspect
