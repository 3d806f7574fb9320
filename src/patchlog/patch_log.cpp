/*
 * Checks the text of a patch log in one forward pass and boils it down to a summary, then reads
 * the records again whenever they are asked for. The header has to pass first, because each record
 * is measured against its sizes; the first fault ends the pass and is kept with its line number.
 * for_each_record does not repeat those checks: it needs a log summarized without damage, and
 * compares the number of records to notice text that has changed since.
 */
#include "patchlog/patch_log.h"

#include "formats/tiger.h"
#include "patchlog/archive_path.h"

namespace cdrm {
namespace {

// Sizes must stay below this, so the largest one accepted, 2,147,483,647, still fits a signed
// 32-bit number.
constexpr std::int64_t size_limit = std::int64_t{1} << 31;

// Whatever is not a size record is taken for a locator, so malformed lines must be turned away
// before this is called. The 64-bit result lets a width be added without wrapping round.
std::int64_t position_of(const LogRecord& record) {
    return record.kind == LogRecord::Kind::size ? record.size.position : record.locator.position;
}

std::int64_t width_of(const LogRecord& record) {
    // A locator record spans three neighbouring fields of four bytes each.
    return record.kind == LogRecord::Kind::size ? 4 : 12;
}

LogDamage damage(LogDamage::Kind kind, int line) {
    return {kind, line};
}

// The header's own checks: sizes in order and in range, an archive named.
LogDamage check_header(const LogHeader& header) {
    if (header.original_size > header.patched_size) {
        return damage(LogDamage::Kind::sizes_reversed, 1);
    }
    // One test serves both sizes, since the original is known by now not to exceed the patched
    // one.
    if (std::int64_t{header.patched_size} >= size_limit) {
        return damage(LogDamage::Kind::too_large, 1);
    }
    if (header.archive_name.empty()) {
        return damage(LogDamage::Kind::no_archive_name, 1);
    }
    if (!is_plain_file_name(header.archive_name)) {
        return damage(LogDamage::Kind::not_a_plain_name, 1);
    }
    if (!archive_number_for(header.archive_name)) {
        return damage(LogDamage::Kind::unknown_archive, 1);
    }
    // Whatever the block's size, an append ends on a block boundary, at least
    // the trailing fill beyond where the block starts.
    const std::int64_t original = header.original_size;
    const std::int64_t patched = header.patched_size;
    if (patched % block_alignment != 0 ||
        patched < align_to_block(original) + trailing_fill_extra) {
        return damage(LogDamage::Kind::layout, 1);
    }
    return {};
}

// A locator record's new offset and size are the block's: where the append
// put it, and a size from which the append reaches the patched size.
bool fits_layout(const LogHeader& header, const LocatorRecord& record) {
    return std::int64_t{record.new_cdrm_offset} == align_to_block(header.original_size) &&
           size_after_append(header.original_size, record.new_cdrm_size) ==
               std::int64_t{header.patched_size};
}

} // namespace

bool LogSummary::header_read() const {
    // These are the faults that strike before the header is parsed; after any other, its sizes and
    // name are filled in and can be shown.
    return damage.kind != LogDamage::Kind::no_header &&
           !(damage.kind == LogDamage::Kind::unreadable && damage.line <= 1) &&
           !(damage.kind == LogDamage::Kind::control_character && damage.line == 1);
}

LogSummary summarize_patch_log(const ByteSource& text) {
    LogSummary summary;
    LogReader reader(text);
    std::string line;
    if (!reader.read_line(line)) {
        summary.damage =
            damage(reader.failed() ? LogDamage::Kind::unreadable : LogDamage::Kind::no_header, 1);
        return summary;
    }
    // Tested before parsing, so a line with such a character leaves the header at its defaults.
    if (has_control_character(line)) {
        summary.damage = damage(LogDamage::Kind::control_character, 1);
        return summary;
    }
    if (!parse_log_header(line, summary.header)) {
        summary.damage = damage(LogDamage::Kind::no_header, 1);
        return summary;
    }
    summary.damage = check_header(summary.header);
    if (!summary.ok()) {
        return summary;
    }
    const LogHeader& header = summary.header;
    for (;;) {
        if (!reader.read_line(line)) {
            if (reader.failed()) {
                summary.damage = damage(LogDamage::Kind::unreadable, reader.lines_read() + 1);
            }
            return summary;
        }
        const int number = reader.lines_read();
        if (has_control_character(line)) {
            summary.damage = damage(LogDamage::Kind::control_character, number);
            return summary;
        }
        const LogRecord record = parse_log_record(line);
        if (record.kind == LogRecord::Kind::malformed) {
            summary.damage = damage(LogDamage::Kind::not_a_record, number);
            return summary;
        }
        // The fields a patch rewrites lie in the archive as it was: a record
        // beyond that would be cut away, or says the first size is wrong.
        if (position_of(record) + width_of(record) > std::int64_t{header.original_size}) {
            // With an original size of 1000, a locator at 988 ends exactly at 1000 and passes,
            // while one at 989 would end at 1001 and is refused here.
            summary.damage = damage(LogDamage::Kind::outside, number);
            return summary;
        }
        if (record.kind == LogRecord::Kind::locator) {
            const LocatorRecord& locator = record.locator;
            // Different block sizes can lead to the same patched size, as an append ends on a
            // block boundary. The second test therefore holds each later locator to the size given
            // by the first.
            if (!fits_layout(header, locator) ||
                (summary.locator_records > 0 && locator.new_cdrm_size != summary.block_size)) {
                summary.damage = damage(LogDamage::Kind::layout, number);
                return summary;
            }
            summary.block_offset = locator.new_cdrm_offset;
            summary.block_size = locator.new_cdrm_size;
            ++summary.locator_records;
        }
        ++summary.records;
    }
}

bool for_each_record(const PatchLog& log, const std::function<void(const LogRecord&)>& visit) {
    LogReader reader(*log.text);
    std::string line;
    // The header line is only stepped over; its values come from the summary.
    if (!reader.read_line(line)) {
        return false;
    }
    std::uint64_t seen = 0;
    while (reader.read_line(line)) {
        const LogRecord record = parse_log_record(line);
        if (record.kind != LogRecord::Kind::size && record.kind != LogRecord::Kind::locator) {
            return false;
        }
        // Counted before the visit, so text that has grown never passes on more records than were
        // summarized.
        if (++seen > log.summary.records) {
            return false;
        }
        visit(record);
    }
    // Text that has become shorter ends the loop normally, and only the count gives it away.
    return !reader.failed() && seen == log.summary.records;
}

} // namespace cdrm
