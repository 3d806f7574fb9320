#include "inspect/archive_command.h"

#include "formats/drm_reader.h"
#include "formats/tiger.h"
#include "platform/files.h"
#include "support/text.h"

#include <algorithm>
#include <vector>

namespace cdrm::inspect {
namespace {

// The entries whose sizes are worked out at a time: 12 bytes each.
constexpr std::uint32_t batch_entries = std::uint32_t{1} << 21;

struct Row {
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
    /// From the offset to the next higher offset of any entry, or to the end of
    /// the file; negative when the offset lies at or past the end.
    std::int64_t size = -1;
    std::optional<std::uint32_t> drm_sections; ///< the entry starts with a DRM header
};

struct Counts {
    std::uint32_t drms = 0;
    std::uint32_t others = 0;
    std::uint32_t outside = 0; ///< entries whose offset lies at or past the end of the file
};

// The table need not be in offset order, so each size runs to the nearest
// offset above its own anywhere in the table. A batch of entries at a time has
// its offsets sorted, and one walk of the whole table finds, for each, the
// nearest offset above: each offset of the table can only be that for the
// highest offset of the batch below it.
class SizedEntries {
public:
    explicit SizedEntries(const ArchiveReport& report) : report_(report) {}

    /// Calls `visit` with each row in table order (without `drm_sections`).
    /// False when the table could not be read to its end.
    template <typename Visit> bool each(Visit visit) const {
        const std::int64_t file_size = report_.file.size();
        for (std::uint32_t first = 0; first < report_.file_count; first += batch_entries) {
            const std::uint32_t count = std::min(batch_entries, report_.file_count - first);
            std::vector<std::uint32_t> offsets;
            offsets.reserve(count);
            FileTableWalk walk(report_.file, report_.file_count, first);
            TigerFileEntry entry;
            while (offsets.size() < count && walk.next(entry)) {
                offsets.push_back(entry.offset);
            }
            if (walk.failed()) {
                return false;
            }
            std::vector<std::uint32_t> starts;
            for (const std::uint32_t offset : offsets) {
                if (offset < file_size) {
                    starts.push_back(offset);
                }
            }
            std::sort(starts.begin(), starts.end());
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
            std::vector<std::int64_t> next(starts.size(), file_size);
            if (!nearest_above(starts, next)) {
                return false;
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                Row row;
                row.index = first + i;
                row.offset = offsets[i];
                if (row.offset < file_size) {
                    const auto at = std::lower_bound(starts.begin(), starts.end(), row.offset);
                    row.size = next[static_cast<std::size_t>(at - starts.begin())] - row.offset;
                }
                visit(row);
            }
        }
        return true;
    }

private:
    bool nearest_above(const std::vector<std::uint32_t>& starts,
                       std::vector<std::int64_t>& next) const {
        FileTableWalk walk(report_.file, report_.file_count);
        TigerFileEntry entry;
        while (walk.next(entry)) {
            const auto above = std::lower_bound(starts.begin(), starts.end(), entry.offset);
            if (above != starts.begin() && entry.offset < report_.file.size()) {
                std::int64_t& nearest = next[static_cast<std::size_t>(above - starts.begin()) - 1];
                nearest = std::min<std::int64_t>(nearest, entry.offset);
            }
        }
        return !walk.failed();
    }

    const ArchiveReport& report_;
};

std::string contents_of(const Row& row) {
    if (row.size < 0) {
        return "outside the file";
    }
    if (row.drm_sections) {
        return "DRM with " + counted(*row.drm_sections, "section", "sections");
    }
    return "other";
}

// Reads what starts at the entry, and counts it.
void look_at(const ArchiveReport& report, Row& row, Counts& counts) {
    if (row.size < 0) {
        ++counts.outside;
        return;
    }
    const std::optional<DrmHeader> drm = read_drm_at(report.file, row.offset);
    if (drm) {
        row.drm_sections = drm->section_count;
        ++counts.drms;
    } else {
        ++counts.others;
    }
}

std::string summary_line(std::uint32_t file_count, const Counts& counts) {
    return counted(file_count, "entry", "entries") + ": " + counted(counts.drms, "DRM", "DRMs") +
           ", " + std::to_string(counts.others) + " other, " + std::to_string(counts.outside) +
           " outside the file";
}

ExitStatus status_of(const Counts& counts) {
    return counts.outside == 0 ? ExitStatus::all_well : ExitStatus::problem_found;
}

std::string cut_short(const ArchiveReport& report) {
    return formatted("Cannot read the file table of %s to its end; the listing stops here\n",
                     report.path.c_str());
}

std::string padded(const std::string& cell, std::size_t width, bool right) {
    const std::string pad(width > cell.size() ? width - cell.size() : 0, ' ');
    return right ? pad + cell : cell + pad;
}

} // namespace

Staged<ArchiveReport> inspect_archive(const std::string& path) {
    platform::Result<ReadableFile> file = open_for_reading(path);
    if (!file.ok()) {
        return Staged<ArchiveReport>::stopped(
            formatted("Cannot read %s (%s)\n", path.c_str(), file.status.reason().c_str()));
    }
    const FileTable table = read_file_table(*file.value);
    if (table.status != FileTableStatus::ok) {
        return Staged<ArchiveReport>::stopped(formatted(
            "%s is no readable archive: %s\n", path.c_str(), file_table_problem(table.status)));
    }
    return Staged<ArchiveReport>::done({path, std::move(*file.value), table.header.file_count});
}

ExitStatus archive_text(const ArchiveReport& report, const Output& out) {
    out(formatted("Archive %s: %lld bytes, %s in its file table (a size runs to the next higher "
                  "offset in the table, or to the end of the file)\n",
                  report.path.c_str(), static_cast<long long>(report.file.size()),
                  counted(report.file_count, "entry", "entries").c_str()));
    // Columns as wide as their widest cell: the sizes are worked out once to
    // measure them, and again as the rows go out.
    const SizedEntries entries(report);
    std::size_t size_width = 4;
    std::size_t index_width = 5;
    if (!entries.each([&](const Row& row) {
            size_width = std::max(size_width,
                                  row.size < 0 ? std::size_t{1} : std::to_string(row.size).size());
            index_width = std::max(index_width, std::to_string(row.index).size());
        })) {
        out(cut_short(report));
        return ExitStatus::usage_or_io_error;
    }
    const std::string offset_title = report.file_count == 0 ? "offset" : "offset  ";
    out(padded("entry", index_width, true) + "  " + offset_title + "  " +
        padded("size", size_width, true) + "  contents\n");
    Counts counts;
    std::string lines;
    const bool whole = entries.each([&](Row row) {
        look_at(report, row, counts);
        lines += padded(std::to_string(row.index), index_width, true) + "  " + hex8(row.offset) +
                 "  " + padded(row.size < 0 ? "-" : std::to_string(row.size), size_width, true) +
                 "  " + contents_of(row) + "\n";
        if (lines.size() >= 1 << 16) {
            out(lines);
            lines.clear();
        }
    });
    out(lines);
    if (!whole) {
        out(cut_short(report));
        return ExitStatus::usage_or_io_error;
    }
    out(summary_line(report.file_count, counts) + "\n");
    return status_of(counts);
}

ExitStatus archive_json(const ArchiveReport& report, const Output& out) {
    JsonObjectWriter document(out);
    document.field("path", report.path);
    document.field("file_size", report.file.size());
    document.field("file_count", report.file_count);
    Counts counts;
    bool whole = true;
    document.array_field("entries", [&](const std::function<void(const Json&)>& element) {
        whole = SizedEntries(report).each([&](Row row) {
            look_at(report, row, counts);
            Json entry;
            entry["index"] = row.index;
            entry["offset"] = row.offset;
            entry["size"] = row.size < 0 ? Json(nullptr) : Json(row.size);
            entry["contents"] = row.size < 0 ? "outside" : row.drm_sections ? "drm" : "other";
            entry["sections"] = row.drm_sections ? Json(*row.drm_sections) : Json(nullptr);
            element(entry);
        });
    });
    if (!whole) {
        document.field("error", cut_short(report));
        document.finish();
        return ExitStatus::usage_or_io_error;
    }
    document.field("drms", counts.drms);
    document.field("others", counts.others);
    document.field("outside", counts.outside);
    document.field("summary", summary_line(report.file_count, counts));
    document.finish();
    return status_of(counts);
}

} // namespace cdrm::inspect
