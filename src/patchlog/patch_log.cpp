/*
 * Turns a patch log's text into a summary that is either whole or carries the first damage found,
 * and later hands its records out one by one. Summarizing comes first, because the later pass
 * checks itself against the record count that the summary took. A log small enough for the
 * caller's budget is copied into memory, summarized from that copy and kept with its parsed
 * records, and both entry points recognise such a text and answer from it. Other texts are read
 * again from their source on each pass.
 */
#include "patchlog/patch_log.h"

#include "formats/tiger.h"
#include "patchlog/archive_path.h"

namespace cdrm {
namespace {

// 2 GiB, kept in 64 bits so that the 32-bit sizes and the sums made from them are compared without
// wrapping.
constexpr std::int64_t size_limit = std::int64_t{1} << 31;

// Any kind but size is taken for a locator here, so a malformed record must be turned away before
// this and width_of are called.
std::int64_t position_of(const LogRecord& record) {
    return record.kind == LogRecord::Kind::size ? record.size.position : record.locator.position;
}

// The number of bytes the record's field takes up in the archive, which added to its position
// gives the first byte after the field.
std::int64_t width_of(const LogRecord& record) {
    return record.kind == LogRecord::Kind::size ? 4 : 12;
}

LogDamage damage(LogDamage::Kind kind, int line) {
    return {kind, line};
}

// The header's own checks: sizes in order and in range, an archive named.
LogDamage check_header(const LogHeader& header) {
    // This comes first so that the limit below needs to look at the patched size alone: the
    // original size is then no larger.
    if (header.original_size > header.patched_size) {
        return damage(LogDamage::Kind::sizes_reversed, 1);
    }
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
    // Widened before the arithmetic, so that rounding up a size near the top of the 32-bit range
    // cannot wrap.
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
    // The header alone fixes the offset, so two locator records that both pass here agree on it.
    // Their sizes need a comparison of their own, since several block sizes may round up to one
    // patched size.
    return std::int64_t{record.new_cdrm_offset} == align_to_block(header.original_size) &&
           size_after_append(header.original_size, record.new_cdrm_size) ==
               std::int64_t{header.patched_size};
}

} // namespace

bool LogSummary::header_read() const {
    return damage.kind != LogDamage::Kind::no_header &&
           !(damage.kind == LogDamage::Kind::unreadable && damage.line <= 1) &&
           !(damage.kind == LogDamage::Kind::control_character && damage.line == 1);
}

namespace {

// Reads the whole log and checks it; with `records`, keeps them too, as long
// as they fit in `room` bytes (else `records` is left empty and `room` negative).
LogSummary summarize(const ByteSource& text, std::vector<LogRecord>* records, std::int64_t& room) {
    LogSummary summary;
    LogReader reader(text);
    std::string_view line;
    if (!reader.next_line(line)) {
        summary.damage =
            damage(reader.failed() ? LogDamage::Kind::unreadable : LogDamage::Kind::no_header, 1);
        return summary;
    }
    if (has_control_character(line)) {
        summary.damage = damage(LogDamage::Kind::control_character, 1);
        return summary;
    }
    if (!parse_log_header(std::string(line), summary.header)) {
        summary.damage = damage(LogDamage::Kind::no_header, 1);
        return summary;
    }
    summary.damage = check_header(summary.header);
    if (!summary.ok()) {
        return summary;
    }
    // From here on the header has passed its checks, and the tests on each record rely on its
    // sizes.
    const LogHeader& header = summary.header;
    for (;;) {
        if (!reader.next_line(line)) {
            if (reader.failed()) {
                // The line that failed was not counted as read, so the damage is put one beyond
                // the last good one.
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
            summary.damage = damage(LogDamage::Kind::outside, number);
            return summary;
        }
        if (record.kind == LogRecord::Kind::locator) {
            const LocatorRecord& locator = record.locator;
            // The first locator record sets the block size and later ones must repeat it, so the
            // summary can speak of one block for the whole log.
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
        if (records != nullptr) {
            // Once negative, the room only sinks further, so no later record is kept and the list
            // never has a gap. With room for 100 bytes and records of 40, two are kept and the
            // third brings it to -20 and empties the list. Checking and counting go on regardless.
            room -= static_cast<std::int64_t>(sizeof record);
            if (room >= 0) {
                records->push_back(record);
            } else if (!records->empty()) {
                *records = {};
            }
        }
    }
}

} // namespace

LogSummary summarize_patch_log(const ByteSource& text) {
    if (const auto* held = dynamic_cast<const HeldLogText*>(&text)) {
        return held->summary_;
    }
    // Not looked at when no records are kept; it only fills the parameter.
    std::int64_t room = 0;
    return summarize(text, nullptr, room);
}

std::int64_t HeldLogText::size() const {
    return static_cast<std::int64_t>(size_);
}

bool HeldLogText::read(std::int64_t position, void* buffer, std::size_t count) const {
    return MemoryBytes(bytes_.get(), size_).read(position, buffer, count);
}

const unsigned char* HeldLogText::view(std::int64_t position, std::size_t count) const {
    return MemoryBytes(bytes_.get(), size_).view(position, count);
}

// The budget changes only on success, so after a null the caller can go on to another file with
// the same budget.
std::shared_ptr<const HeldLogText> hold_log_text(const ByteSource& file, std::int64_t& budget) {
    const std::int64_t size = file.size();
    if (size <= 0 || size > budget) {
        return nullptr;
    }
    auto text = std::make_shared<HeldLogText>();
    text->size_ = static_cast<std::size_t>(size);
    text->bytes_.reset(new unsigned char[text->size_]);
    if (!file.read(0, text->bytes_.get(), text->size_)) {
        return nullptr;
    }
    // The text is paid for first and the records get what is left. Summarizing the copy instead of
    // the file ties the verdict to the very bytes that are held.
    std::int64_t room = budget - size;
    text->summary_ = summarize(*text, &text->records_, room);
    text->records_held_ = text->summary_.ok() && room >= 0;
    if (!text->records_held_) {
        text->records_ = {};
    }
    // Records that were dropped cost nothing. From a budget of 8 MiB, a text of 1 MiB with 2 MiB
    // of records leaves 5 MiB; the same text without its records leaves 7.
    budget -= size + static_cast<std::int64_t>(text->records_.size() * sizeof(LogRecord));
    return text;
}

bool is_held(const ByteSource& text) {
    const auto* held = dynamic_cast<const HeldLogText*>(&text);
    return held != nullptr && held->records_held_;
}

bool for_each_record(const PatchLog& log, const std::function<void(const LogRecord&)>& visit) {
    // A held text was parsed once, when it was read.
    const auto* held = dynamic_cast<const HeldLogText*>(log.text);
    // The counts are compared because the caller supplies the summary; if it differs from what is
    // held, the text is parsed again below and judged against the caller's count.
    if (held != nullptr && held->records_held_ && held->records_.size() == log.summary.records) {
        for (const LogRecord& record : held->records_) {
            visit(record);
        }
        return true;
    }
    LogReader reader(*log.text);
    std::string_view line;
    // Steps over the header line, which is not parsed again: the caller's summary already has it.
    if (!reader.next_line(line)) {
        return false;
    }
    std::uint64_t seen = 0;
    while (reader.next_line(line)) {
        const LogRecord record = parse_log_record(line);
        if (record.kind != LogRecord::Kind::size && record.kind != LogRecord::Kind::locator) {
            return false;
        }
        // Tested before the visit, so a text that has grown since never shows the visitor more
        // records than were summarized.
        if (++seen > log.summary.records) {
            return false;
        }
        visit(record);
    }
    // The loop ends both at the end of the text and on a failed read, and a shorter text also ends
    // it quietly, so both are ruled out here.
    return !reader.failed() && seen == log.summary.records;
}

} // namespace cdrm
