#include "inspect/archive_command.h"

#include "formats/drm_reader.h"
#include "formats/read_ahead.h"
#include "formats/tiger.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/progress.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace cdrm::inspect {
namespace {

// Distinct offsets kept at once (4 bytes each), and the entries whose sizes
// are worked out at a time when there are more (12 bytes each).
constexpr std::size_t max_starts = std::size_t{1} << 21;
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
// offset above its own anywhere in the table. When the distinct offsets fit
// in memory, they are sorted once. Otherwise a batch of entries at a time has
// its offsets sorted, and one walk of the whole table finds the nearest offset
// above each: an offset of the table can only be that for the highest offset
// of the batch below it.
class SizedEntries {
public:
    SizedEntries(const ArchiveReport& report, ScanProgress& progress)
        : report_(report), progress_(progress) {
        fits_ = distinct_starts(0, report.file_count, all_starts_) && !failed_;
    }

    /// Calls `visit` with each row in table order (without `drm_sections`).
    /// False when the table could not be read to its end.
    template <typename Visit> bool each(Visit visit) const {
        if (failed_) {
            return false;
        }
        if (fits_) {
            FileTableWalk walk(report_.file, report_.file_count);
            TigerFileEntry entry;
            while (walk.next(entry)) {
                progress_.at(walk.index() + 1);
                visit(row_of(walk.index(), entry.offset, all_starts_, nullptr));
            }
            return !walk.failed();
        }
        for (std::uint32_t first = 0; first < report_.file_count; first += batch_entries) {
            const std::uint32_t count = std::min(batch_entries, report_.file_count - first);
            std::vector<std::uint32_t> starts;
            if (!distinct_starts(first, count, starts) || failed_) {
                return false;
            }
            std::vector<std::int64_t> next(starts.size(), report_.file.size());
            if (!nearest_above(starts, next)) {
                return false;
            }
            FileTableWalk walk(report_.file, first + count, first);
            TigerFileEntry entry;
            while (walk.next(entry)) {
                progress_.at(walk.index() + 1);
                visit(row_of(walk.index(), entry.offset, starts, &next));
            }
            if (walk.failed()) {
                return false;
            }
        }
        return true;
    }

private:
    // The sorted distinct offsets inside the file of entries [first, first +
    // count); false when there are more than `max_starts` or a read failed.
    bool distinct_starts(std::uint32_t first, std::uint32_t count,
                         std::vector<std::uint32_t>& starts) const {
        FileTableWalk walk(report_.file, first + count, first);
        TigerFileEntry entry;
        while (walk.next(entry)) {
            progress_.at(walk.index() + 1);
            if (entry.offset < report_.file.size()) {
                starts.push_back(entry.offset);
            }
            if (starts.size() >= 2 * max_starts) {
                std::sort(starts.begin(), starts.end());
                starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
                if (starts.size() > max_starts && count > batch_entries) {
                    starts.clear();
                    starts.shrink_to_fit();
                    return false;
                }
            }
        }
        failed_ = failed_ || walk.failed();
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        return true;
    }

    bool nearest_above(const std::vector<std::uint32_t>& starts,
                       std::vector<std::int64_t>& next) const {
        FileTableWalk walk(report_.file, report_.file_count);
        TigerFileEntry entry;
        while (walk.next(entry)) {
            progress_.at(walk.index() + 1);
            const auto above = std::lower_bound(starts.begin(), starts.end(), entry.offset);
            if (above != starts.begin() && entry.offset < report_.file.size()) {
                std::int64_t& nearest = next[static_cast<std::size_t>(above - starts.begin()) - 1];
                nearest = std::min<std::int64_t>(nearest, entry.offset);
            }
        }
        return !walk.failed();
    }

    // With `next` null, `starts` holds every distinct offset of the table.
    Row row_of(std::uint32_t index, std::uint32_t offset, const std::vector<std::uint32_t>& starts,
               const std::vector<std::int64_t>* next) const {
        Row row;
        row.index = index;
        row.offset = offset;
        if (offset < report_.file.size()) {
            if (next == nullptr) {
                const auto above = std::upper_bound(starts.begin(), starts.end(), offset);
                row.size = (above == starts.end() ? report_.file.size() : *above) - offset;
            } else {
                const auto at = std::lower_bound(starts.begin(), starts.end(), offset);
                row.size = (*next)[static_cast<std::size_t>(at - starts.begin())] - offset;
            }
        }
        return row;
    }

    const ArchiveReport& report_;
    ScanProgress& progress_;
    std::vector<std::uint32_t> all_starts_;
    bool fits_ = false;
    mutable bool failed_ = false;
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

// Reads what starts at each entry, and counts it. Neighbouring entries often
// share an offset, so the last header read is kept.
class Contents {
public:
    explicit Contents(const ArchiveReport& report)
        : report_(report), ahead_(report.file, report.file_count, drm_header_size) {}

    void look_at(Row& row) {
        if (row.size < 0) {
            ++counts.outside;
            return;
        }
        if (!last_offset_ || *last_offset_ != row.offset) {
            ahead_.at(row.index);
            last_offset_ = row.offset;
            last_ = read_drm_at(report_.file, row.offset);
        }
        if (last_) {
            row.drm_sections = last_->section_count;
            ++counts.drms;
        } else {
            ++counts.others;
        }
    }

    Counts counts;

private:
    const ArchiveReport& report_;
    TableReadAhead ahead_;
    std::optional<std::uint32_t> last_offset_;
    std::optional<DrmHeader> last_;
};

std::string summary_line(std::uint32_t file_count, const Counts& counts) {
    return counted(file_count, "entry", "entries") + ": " + counted(counts.drms, "DRM", "DRMs") +
           ", " + std::to_string(counts.others) + " other, " + std::to_string(counts.outside) +
           " outside the file";
}

ExitStatus status_of(const Counts& counts) {
    return counts.outside == 0 ? ExitStatus::all_well : ExitStatus::problem_found;
}

std::string cut_short(const ArchiveReport& report) {
    return formatted("Cannot read the file table of %s to its end; the listing stops here\n"
                     "%s. The archive ends early: the game's repair brings a whole one back\n",
                     report.path.c_str(), nothing_changed);
}

void set_hex8(std::string& cell, std::uint32_t value) {
    cell.clear();
    append_hex8(cell, value);
}

} // namespace

Staged<ArchiveReport> inspect_archive(const std::string& path) {
    platform::Result<ReadableFile> file = open_for_reading(path);
    if (!file.ok()) {
        return Staged<ArchiveReport>::stopped(formatted("Cannot read %s (%s)\n%s. Check the path, "
                                                        "and run again\n",
                                                        path.c_str(), file.status.reason().c_str(),
                                                        nothing_changed));
    }
    const FileTable table = read_file_table(*file.value);
    if (table.status != FileTableStatus::ok) {
        return Staged<ArchiveReport>::stopped(
            formatted("%s is no readable archive: %s\n%s. Give one of the game's tiger archives\n",
                      path.c_str(), file_table_problem(table.status), nothing_changed));
    }
    return Staged<ArchiveReport>::done({path, std::move(*file.value), table.header.file_count});
}

ExitStatus archive_text(const ArchiveReport& report, const Output& shown) {
    ScanProgress progress(report.file_count);
    const auto out = [&](std::string_view text) {
        progress.before_output();
        shown(text);
    };
    out(formatted("Archive %s: %lld bytes, %s in its file table (a size runs to the next higher "
                  "offset in the table, or to the end of the file)\n",
                  report.path.c_str(), static_cast<long long>(report.file.size()),
                  counted(report.file_count, "entry", "entries").c_str()));
    ColumnLayout layout({{"entry", true}, {"offset"}, {"size", true}, {"contents"}});
    std::array<std::string, 4> cells;
    const auto fill = [&cells](const Row& row, bool with_contents) {
        cells[0] = std::to_string(row.index);
        set_hex8(cells[1], row.offset);
        if (row.size < 0) {
            cells[2].assign(1, '-');
        } else {
            cells[2] = std::to_string(row.size);
        }
        if (with_contents) {
            cells[3] = contents_of(row);
        }
        return cells.data();
    };
    // Columns as wide as their widest cell: the sizes are worked out once to
    // measure them, and again as the rows go out. The last column is not padded.
    const SizedEntries entries(report, progress);
    if (!entries.each([&](const Row& row) { layout.measure(fill(row, false)); })) {
        out(cut_short(report));
        return ExitStatus::usage_or_io_error;
    }
    std::string lines;
    layout.append_line(lines);
    Contents contents(report);
    const bool whole = entries.each([&](Row row) {
        contents.look_at(row);
        layout.append_line(lines, fill(row, true));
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
    out(summary_line(report.file_count, contents.counts) + "\n");
    return status_of(contents.counts);
}

ExitStatus archive_json(const ArchiveReport& report, const Output& shown) {
    ScanProgress progress(report.file_count);
    const Output out = [&](std::string_view text) {
        progress.before_output();
        shown(text);
    };
    JsonObjectWriter document(out);
    document.field("schema", json_schema);
    document.field("archive", archive_base_name(report.path));
    document.field("archive_path", with_native_separators(report.path));
    document.field("file_size", report.file.size());
    document.field("file_count", report.file_count);
    Contents contents(report);
    bool whole = true;
    document.array_field_laid_out(
        "entries", [&](const std::function<void(std::string_view)>& element) {
            std::string text;
            whole = SizedEntries(report, progress).each([&](Row row) {
                contents.look_at(row);
                text =
                    "{\n  \"index\": " + std::to_string(row.index) +
                    ",\n  \"offset\": " + std::to_string(row.offset) + ",\n  \"size\": " +
                    (row.size < 0 ? std::string("null") : std::to_string(row.size)) +
                    ",\n  \"contents\": \"" +
                    (row.size < 0       ? "outside"
                     : row.drm_sections ? "drm"
                                        : "other") +
                    "\",\n  \"sections\": " +
                    (row.drm_sections ? std::to_string(*row.drm_sections) : std::string("null")) +
                    "\n}";
                element(text);
            });
        });
    if (!whole) {
        document.field("error", cut_short(report));
        document.finish();
        return ExitStatus::usage_or_io_error;
    }
    document.field("drms", contents.counts.drms);
    document.field("others", contents.counts.others);
    document.field("outside", contents.counts.outside);
    document.field("summary", summary_line(report.file_count, contents.counts));
    document.finish();
    return status_of(contents.counts);
}

} // namespace cdrm::inspect
