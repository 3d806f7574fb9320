/*
 * Opens a DRM, counts how many records of its two section tables lie in the file, and lists them
 * as an aligned text table or as JSON. inspect_drm comes first: its report carries the open file,
 * the header and both counts, and the two writers take it as const. Both writers read the tables
 * through each_row, which joins the records of one section into a Row and hands it to a visitor.
 * They share summary_line, status_of and cut_short, so text and JSON agree on the outcome and the
 * exit status.
 */
#include "inspect/drm_command.h"

#include "formats/drm_reader.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <optional>

namespace cdrm::inspect {
namespace {

bool complete(const DrmReport& report) {
    return report.whole_headers == report.header.section_count &&
           report.whole_locators == report.header.section_count;
}

// With 5 sections promised, 5 whole records in the 1st table and 3 in the 2nd, complete is false
// and the line names all three numbers.
std::string summary_line(const DrmReport& report) {
    const unsigned count = report.header.section_count;
    if (complete(report)) {
        return formatted("Both section tables hold all %s",
                         counted(count, "section", "sections").c_str());
    }
    return formatted("The header promises %s, but the file ends after %u records of the 1st "
                     "section table and %u of the 2nd: get a whole copy of the DRM",
                     counted(count, "section", "sections").c_str(), unsigned{report.whole_headers},
                     unsigned{report.whole_locators});
}

ExitStatus status_of(const DrmReport& report) {
    return complete(report) ? ExitStatus::all_well : ExitStatus::problem_found;
}

struct Row {
    std::uint32_t number = 0;              ///< 1-based, as patch mode counts sections
    std::optional<SectionHeader> header;   ///< when its 1st table record lies in the file
    std::optional<SectionLocator> locator; ///< when its 2nd table record lies in the file
};

// Both tables side by side, a section at a time. False when a read failed
// before the records that lie in the file were all read.
template <typename Visit> bool each_row(const DrmReport& report, Visit visit) {
    // Each walk keeps its own place in its own table. They are made anew on every call, so a
    // second call starts again at section 1, which drm_text relies on for its two passes.
    FirstTableWalk headers(report.file, 0, report.header);
    SecondTableWalk locators(report.file, 0, report.header);
    // The longer of the two counts, not section_count: a file cut short gets no rows beyond its
    // last whole record. With counts of 5 and 3, rows 4 and 5 have a header and no locator.
    const std::uint32_t rows = std::max(report.whole_headers, report.whole_locators);
    for (std::uint32_t i = 0; i < rows; ++i) {
        Row row;
        row.number = i + 1;
        if (i < report.whole_headers) {
            SectionHeader header;
            // The count said this record lies in the file, so a failure here is a failed read. The
            // row begun is dropped, and the visitor has seen just the rows before it.
            if (!headers.next(header)) {
                return false;
            }
            row.header = header;
        }
        if (i < report.whole_locators) {
            SectionLocator locator;
            if (!locators.next(locator)) {
                return false;
            }
            row.locator = locator;
        }
        visit(row);
    }
    return true;
}

std::string cut_short(const DrmReport& report) {
    return formatted("Cannot read the section tables of %s to their end; the listing stops here\n"
                     "%s. The file ends early: get a whole copy of the DRM\n",
                     report.path.c_str(), nothing_changed);
}

// The cell is cleared first because append_hex8 adds to what is there, and cells are used again
// from row to row.
void set_hex8(std::string& cell, std::uint32_t value) {
    cell.clear();
    append_hex8(cell, value);
}

} // namespace

Staged<DrmReport> inspect_drm(const std::string& path) {
    platform::Result<ReadableFile> file = open_for_reading(path);
    if (!file.ok()) {
        return Staged<DrmReport>::stopped(formatted("Cannot read %s (%s)\n%s. Check the path, and "
                                                    "run again\n",
                                                    path.c_str(), file.status.reason().c_str(),
                                                    nothing_changed));
    }
    const ReadableFile& bytes = *file.value;
    const std::optional<DrmHeader> header = read_drm_at(bytes, 0);
    if (!header) {
        // Reached when the file has no usable header, to tell the two causes apart. A file too
        // short for a header gets the message about its size; one long enough gets the message
        // about its version number.
        std::uint32_t version = 0;
        if (!read_u32_at(bytes, 0, version) || bytes.size() < drm_header_size) {
            return Staged<DrmReport>::stopped(formatted(
                "%s is no DRM: its %lld bytes cannot hold a DRM header of %d bytes\n%s. Give a "
                "DRM file\n",
                path.c_str(), static_cast<long long>(bytes.size()),
                static_cast<int>(drm_header_size), nothing_changed));
        }
        return Staged<DrmReport>::stopped(
            formatted("%s is no DRM: it begins with version %u, not %u\n%s. Give a DRM file\n",
                      path.c_str(), unsigned{version}, unsigned{drm_version}, nothing_changed));
    }
    // Both counts are taken before the file is moved into the report. After that move `bytes`
    // refers to a moved-from object, so nothing may read through it.
    const std::uint32_t whole_headers = FirstTableWalk(bytes, 0, *header).count();
    const std::uint32_t whole_locators = SecondTableWalk(bytes, 0, *header).count();
    return Staged<DrmReport>::done({path, std::move(*file.value), *header,
                                    second_table_start(0, *header), whole_headers, whole_locators});
}

// The line about the header goes out before any table is read, so it stands even when a read fails
// later and cut_short follows it.
ExitStatus drm_text(const DrmReport& report, const Output& out) {
    const DrmHeader& header = report.header;
    out(formatted(
        "DRM %s: %lld bytes, version %u, %s, gaps of %u and %u bytes, 2nd section table at %s\n",
        report.path.c_str(), static_cast<long long>(report.file.size()), unsigned{header.version},
        counted(header.section_count, "section", "sections").c_str(), unsigned{header.gap_size_1},
        unsigned{header.gap_size_2},
        hex8(static_cast<std::uint32_t>(report.second_table)).c_str()));
    // The order here must match the cell indexes in `fill`: 0 is the number, 1 to 4 come from the
    // 1st table, and 5 to 8 from the 2nd.
    ColumnLayout layout({{"section", true},
                         {"tag", true},
                         {"hash"},
                         {"body size", true},
                         {"drm_offset"},
                         {"locator word"},
                         {"archive"},
                         {"cdrm_offset"},
                         {"cdrm_size", true}});
    // One set of cells serves every row. `fill` returns a pointer into it, so a row's cells hold
    // until the next call of `fill`.
    std::array<std::string, 9> cells;
    const auto fill = [&cells](const Row& row) {
        cells[0] = std::to_string(row.number);
        if (row.header) {
            const SectionHeader& h = *row.header;
            cells[1] = std::to_string(h.tag);
            set_hex8(cells[2], h.asset_hash);
            cells[3] = std::to_string(h.asset_body_size);
            set_hex8(cells[4], h.drm_offset);
        } else {
            for (std::size_t c = 1; c <= 4; ++c) {
                cells[c].assign(1, '-');
            }
        }
        if (row.locator) {
            const SectionLocator& l = *row.locator;
            set_hex8(cells[5], l.locator_word);
            set_hex8(cells[6], l.archive);
            set_hex8(cells[7], l.cdrm_offset);
            cells[8] = std::to_string(l.cdrm_size);
        } else {
            // The dashes also wipe out the previous row. Without them, row 4 of a file with 3
            // whole locators would show the locator of section 3 again.
            for (std::size_t c = 5; c <= 8; ++c) {
                cells[c].assign(1, '-');
            }
        }
        return cells.data();
    };
    // Columns as wide as their widest cell: the tables are read once to
    // measure them, and again as the rows go out.
    if (!each_row(report, [&](const Row& row) { layout.measure(fill(row)); })) {
        out(cut_short(report));
        return ExitStatus::usage_or_io_error;
    }
    std::string lines;
    // The heading waits until the measuring pass is over, as its columns need their final widths
    // too.
    layout.append_line(lines);
    const bool whole = each_row(report, [&](const Row& row) {
        layout.append_line(lines, fill(row));
        // Sends the text out once it reaches 65536 bytes, so the buffer grows past that by less
        // than one row, however many sections there are.
        if (lines.size() >= 1 << 16) {
            out(lines);
            lines.clear();
        }
    });
    // Sent before `whole` is looked at, so that the rows read before a failure still appear, with
    // the message after them.
    out(lines);
    if (!whole) {
        out(cut_short(report));
        return ExitStatus::usage_or_io_error;
    }
    out(summary_line(report) + "\n");
    return status_of(report);
}

ExitStatus drm_json(const DrmReport& report, const Output& out) {
    JsonObjectWriter document(out);
    document.field("schema", json_schema);
    document.field("drm_path", with_native_separators(report.path));
    document.field("file_size", report.file.size());
    document.field("version", report.header.version);
    document.field("section_count", report.header.section_count);
    document.field("gap_size_1", report.header.gap_size_1);
    document.field("gap_size_2", report.header.gap_size_2);
    document.field("second_table", report.second_table);
    // The array callback returns nothing, so the result of each_row leaves it through this
    // variable.
    bool whole = true;
    document.array_field_laid_out(
        "sections", [&](const std::function<void(std::string_view)>& element) {
            std::string text;
            // `key` and `after` are ready-made JSON around the number, indentation and punctuation
            // included. An absent value becomes null, so each element keeps the same keys up to
            // its locator.
            const auto number = [&text](const char* key, const std::optional<std::uint32_t>& value,
                                        const char* after) {
                text += key;
                text += value ? std::to_string(*value) : "null";
                text += after;
            };
            whole = each_row(report, [&](const Row& row) {
                text = "{\n";
                const std::optional<SectionHeader>& h = row.header;
                number("  \"number\": ", row.number, ",\n");
                number("  \"tag\": ", h ? std::optional(h->tag) : std::nullopt, ",\n");
                number("  \"hash\": ", h ? std::optional(h->asset_hash) : std::nullopt, ",\n");
                number("  \"body_size\": ", h ? std::optional(h->asset_body_size) : std::nullopt,
                       ",\n");
                number("  \"drm_offset\": ", h ? std::optional(h->drm_offset) : std::nullopt,
                       ",\n");
                if (row.locator) {
                    const SectionLocator& l = *row.locator;
                    text += "  \"locator\": {\n";
                    number("    \"word\": ", l.locator_word, ",\n");
                    number("    \"archive_value\": ", l.archive, ",\n");
                    number("    \"cdrm_offset\": ", l.cdrm_offset, ",\n");
                    // The last `after` closes two objects: the locator, then the section's
                    // element.
                    number("    \"cdrm_size\": ", l.cdrm_size, "\n  }\n}");
                } else {
                    text += "  \"locator\": null\n}";
                }
                element(text);
            });
        });
    // The fields before this have already gone to `out`, so a failed read cannot take them back.
    // The document is still finished as valid JSON, with `error` in place of `complete` and
    // `summary`.
    if (!whole) {
        document.field("error", cut_short(report));
        document.finish();
        return ExitStatus::usage_or_io_error;
    }
    document.field("complete", complete(report));
    document.field("summary", summary_line(report));
    document.finish();
    return status_of(report);
}

} // namespace cdrm::inspect
