/*
 * Keeps the planned rewrites of an archive in memory, in plan order, and answers from them what
 * the archive would look like afterwards. Each added record goes into a list, a page bitmap and a
 * position index; the index lets `lay_over_exactly` put the new bytes over data read from the
 * archive. Locator records hold only old values, as the new ones come from the single target of
 * the plan. Pieces keep console text and records in the order they came, so that `write_console`
 * can replay them, while `write_log_records` writes the records alone.
 */
#include "inject/patch_plan.h"

#include "formats/little_endian.h"
#include "support/text.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace cdrm {
namespace {

// Up to this many of the newest records are searched one by one before they are sorted into a run.
constexpr std::size_t recent_limit = 32;
// The three words of a locator, the longest rewrite; `overlapping` relies on it to decide how far
// back to search.
constexpr std::size_t max_record_length = 12;
// Pieces of text go out once this much has gathered.
constexpr std::size_t piece_size = 1 << 16;

// Appends text and numbers; a number as printf's %d shows the signed 32-bit
// value that its word holds.
struct Words {
    std::string& text;

    Words& operator<<(std::string_view piece) {
        text += piece;
        return *this;
    }
    // The cast to int makes 4294967295 come out as -1. Twelve characters are enough, as the
    // longest text, -2147483648, has eleven.
    Words& operator<<(std::uint32_t word) {
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<int>(word)).ptr;
        text.append(digits, end);
        return *this;
    }
};

// Hands `text` to the sink once it is large, or at the end when `last`.
bool flush(std::string& text, const TextSink& sink, bool last) {
    if (text.empty() || (!last && text.size() < piece_size)) {
        return true;
    }
    // The text is cleared even when the sink refuses it; callers must stop on false, since that
    // piece is not offered again.
    const bool go_on = sink(text);
    text.clear();
    return go_on;
}

} // namespace

// Stored with the old value in `a` and the new one in `b`; `c` is unused. The position must leave
// `locator_bit` clear, as that bit alone tells the two kinds of record apart.
void PatchPlan::rewrite_body_size(const SizeRecord& record, Voice voice) {
    add({record.position, record.old_value, record.new_value, 0}, voice, nullptr);
}

// Not to be called with `Voice::retarget`: `write_console` takes a pair from `retargets_` for each
// locator of that voice, and only `retarget_locator` stores one.
void PatchPlan::rewrite_locator(const LocatorBefore& before, Voice voice) {
    add({before.position | locator_bit, before.archive, before.cdrm_offset, before.cdrm_size},
        voice, nullptr);
}

void PatchPlan::retarget_locator(const LocatorBefore& before, const Retargeted& where) {
    add({before.position | locator_bit, before.archive, before.cdrm_offset, before.cdrm_size},
        Voice::retarget, &where);
}

// Once the plan is full a record is dropped whole and only `overflowed_` is set, so the list, the
// pieces and the index never disagree.
void PatchPlan::add(const Record& record, Voice voice, const Retargeted* where) {
    if (full()) {
        overflowed_ = true;
        return;
    }
    const std::size_t at = records_.size();
    records_.push_back(record);
    if (where != nullptr) {
        retargets_.push_back(where->entry);
        retargets_.push_back(where->section_number);
    }
    Piece* piece = pieces_.empty() ? nullptr : &pieces_.back();
    // The last piece is extended only if it holds records, ends exactly where this one begins and
    // would print with the same voice, old offset and file count. A text piece has `first == last`
    // and so is never extended by a record.
    const bool same_voice =
        piece != nullptr && piece->first != piece->last && piece->last == at &&
        piece->voice == voice &&
        (where == nullptr || (piece->old_cdrm_offset == where->old_cdrm_offset &&
                              piece->file_count == where->file_count));
    if (same_voice) {
        piece->last = at + 1;
    } else {
        Piece next;
        next.first = at;
        next.last = at + 1;
        next.voice = voice;
        if (where != nullptr) {
            next.old_cdrm_offset = where->old_cdrm_offset;
            next.file_count = where->file_count;
        }
        pieces_.push_back(std::move(next));
    }
    const std::int64_t start = position_of(record);
    mark_pages(start, start + length_of(record));
    // Must follow the `push_back` above, because indexing looks the record up in `records_`.
    index(static_cast<std::uint32_t>(at));
}

void PatchPlan::say(std::string_view text) {
    // Text joins the last piece only if that is a text piece too; after records it starts a new
    // one, which keeps the text behind them when printed.
    if (pieces_.empty() || pieces_.back().first != pieces_.back().last) {
        Piece piece;
        piece.first = piece.last = records_.size();
        pieces_.push_back(std::move(piece));
    }
    pieces_.back().text += text;
}

void PatchPlan::say_formatted(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // The buffer holds 511 characters and the terminator. A longer line, say 600, is formatted
    // again into 601 bytes and the terminator is dropped; a formatting error gives an empty line.
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
        say(std::string_view(line, static_cast<std::size_t>(length)));
        return;
    }
    std::string long_line(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    // The first call used up the argument list, so it has to be started anew.
    va_start(arguments, format);
    std::vsnprintf(long_line.data(), long_line.size(), format, arguments);
    va_end(arguments);
    long_line.pop_back();
    say(long_line);
}

// Joins a locator's old values with the plan's target. The index is not checked and must be below
// the number of records.
PlannedRewrite PatchPlan::rewrite(std::size_t index) const {
    const Record& record = records_[index];
    PlannedRewrite rewrite;
    if ((record.head & locator_bit) != 0) {
        rewrite.is_locator = true;
        rewrite.locator = {
            position_of(record),  record.a, record.b, record.c, target_.new_cdrm_offset,
            target_.new_cdrm_size};
        rewrite.archive_value = target_.archive_value;
    } else {
        rewrite.size = {record.head, record.a, record.b};
    }
    return rewrite;
}

// Fills 12 bytes for a locator but only 4 for a body size and leaves the rest unset, so callers
// must read no further than the record's length.
void PatchPlan::new_bytes(const Record& record, unsigned char (&bytes)[12]) const {
    if ((record.head & locator_bit) != 0) {
        store_u32(bytes, target_.archive_value);
        store_u32(bytes + 4, target_.new_cdrm_offset);
        store_u32(bytes + 8, target_.new_cdrm_size);
    } else {
        store_u32(bytes, record.b);
    }
}

// --- where the records lie ---

void PatchPlan::mark_pages(std::int64_t start, std::int64_t end) {
    // `end` is exclusive, hence the -1. A record that crosses a page border marks both pages. Page
    // 130 is bit 2 of word 2, so the vector must have at least three words.
    const std::size_t last = static_cast<std::size_t>((end - 1) >> page_shift);
    if (pages_.size() <= last / 64) {
        pages_.resize(last / 64 + 1, 0);
    }
    for (std::size_t page = static_cast<std::size_t>(start >> page_shift); page <= last; ++page) {
        pages_[page / 64] |= std::uint64_t{1} << (page % 64);
    }
}

// Works like a binary counter: a full batch of 32 becomes a sorted run at level 0, and a level
// already taken is merged and carried upwards. After 64 records only level 1 is filled, after 96
// levels 0 and 1. This keeps both adding and searching cheap for large plans.
void PatchPlan::index(std::uint32_t record) {
    recent_.push_back(record);
    if (recent_.size() < recent_limit) {
        return;
    }
    const auto before = [this](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t px = position_of(records_[x]);
        const std::uint32_t py = position_of(records_[y]);
        return px != py ? px < py : x < y;
    };
    // A record that a later one at the same position covers whole can never
    // show through, so a run keeps at most two records per position.
    const auto drop_covered = [this](std::vector<std::uint32_t>& run) {
        std::vector<std::uint32_t> kept;
        kept.reserve(run.size());
        for (std::size_t group = 0; group < run.size();) {
            std::size_t end = group;
            while (end < run.size() &&
                   position_of(records_[run[end]]) == position_of(records_[run[group]])) {
                ++end;
            }
            const std::size_t first_kept = kept.size();
            std::uint32_t longest = 0;
            // Goes from the newest to the oldest and keeps a record only if it is longer than
            // every newer one. With a locator 5 and then body sizes 9 and 12 at one position, 12
            // and 5 stay: 9 is hidden, but the end of 5 still shows.
            for (std::size_t i = end; i-- > group;) {
                const std::uint32_t length = length_of(records_[run[i]]);
                if (length > longest) {
                    kept.push_back(run[i]);
                    longest = length;
                }
            }
            // Restores plan order within the position, which `before` and the merges rely on.
            std::reverse(kept.begin() + static_cast<std::ptrdiff_t>(first_kept), kept.end());
            group = end;
        }
        run.swap(kept);
    };
    std::vector<std::uint32_t> run;
    run.swap(recent_);
    std::sort(run.begin(), run.end(), before);
    drop_covered(run);
    for (std::size_t level = 0;; ++level) {
        if (level == runs_.size()) {
            runs_.push_back(std::move(run));
            break;
        }
        if (runs_[level].empty()) {
            runs_[level] = std::move(run);
            break;
        }
        std::vector<std::uint32_t> merged(runs_[level].size() + run.size());
        std::merge(runs_[level].begin(), runs_[level].end(), run.begin(), run.end(), merged.begin(),
                   before);
        // Swapping with an empty vector gives the memory back, and leaves this level empty for the
        // next carry.
        std::vector<std::uint32_t>().swap(runs_[level]);
        std::vector<std::uint32_t>().swap(run);
        drop_covered(merged);
        run.swap(merged);
    }
    // The swap above took the capacity of `recent_` along with its contents.
    recent_.reserve(recent_limit);
}

// Visits the records that share a byte with the half-open range from `start` to `end`, in no
// useful order; callers that need plan order must sort. Records dropped from the runs as covered
// are not visited.
template <typename Visit>
void PatchPlan::overlapping(std::int64_t start, std::int64_t end, Visit visit) const {
    const auto overlaps = [&](std::uint32_t record) {
        const std::int64_t at = position_of(records_[record]);
        return at < end && at + length_of(records_[record]) > start;
    };
    for (const std::uint32_t record : recent_) {
        if (overlaps(record)) {
            visit(record);
        }
    }
    // The earliest position from which a record can still reach `start`. For 200 it is 189, since
    // 12 bytes from there end with byte 200. Shorter records in that stretch may fall short, so
    // each is still tested below.
    const std::int64_t lowest = start - static_cast<std::int64_t>(max_record_length) + 1;
    for (const std::vector<std::uint32_t>& run : runs_) {
        auto at = std::partition_point(run.begin(), run.end(), [&](std::uint32_t record) {
            return position_of(records_[record]) < lowest;
        });
        for (; at != run.end() && position_of(records_[*at]) < end; ++at) {
            if (overlaps(*at)) {
                visit(*at);
            }
        }
    }
}

// Dropped records do not change the answer, as the one that covers them touches every byte they
// did.
bool PatchPlan::touches_exactly(std::int64_t start, std::int64_t end) const {
    bool found = false;
    overlapping(start, end, [&](std::uint32_t) { found = true; });
    return found;
}

void PatchPlan::lay_over_exactly(std::int64_t position, unsigned char* bytes,
                                 std::size_t count) const {
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    std::vector<std::uint32_t> found;
    overlapping(position, end, [&](std::uint32_t record) { found.push_back(record); });
    // In plan order, so the last rewrite of a byte gives its value.
    std::sort(found.begin(), found.end());
    for (const std::uint32_t index : found) {
        const Record& record = records_[index];
        unsigned char value[12];
        new_bytes(record, value);
        const std::int64_t at = position_of(record);
        // Clips the record to the buffer. For 8 bytes read at 100 and a locator at 96, bytes 100
        // to 107 are set, starting with `value[4]`.
        const std::int64_t from = std::max(at, position);
        const std::int64_t to = std::min<std::int64_t>(at + length_of(record), end);
        for (std::int64_t byte = from; byte < to; ++byte) {
            bytes[byte - position] = value[byte - at];
        }
    }
}

// --- text ---

std::int64_t PatchPlan::log_records_size(std::string_view line_break) const {
    // Must match what `write_log_records` writes: 9 + 3 * 8 + 2 = 35 characters for a body size
    // and 6 * 8 + 5 = 53 for a locator, each with one line break.
    std::int64_t size = 0;
    for (const Record& record : records_) {
        // "replace: " and three words, or six words, with blanks between.
        size += static_cast<std::int64_t>(line_break.size()) +
                ((record.head & locator_bit) != 0 ? 53 : 35);
    }
    return size;
}

// The line break goes before each record, so the text starts with one and ends without. False
// means that the sink refused a piece and the rest was not written.
bool PatchPlan::write_log_records(std::string_view line_break, const TextSink& sink) const {
    std::string text;
    text.reserve(piece_size + 128);
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const PlannedRewrite rewrite = this->rewrite(i);
        text += line_break;
        if (rewrite.is_locator) {
            const LocatorRecord& l = rewrite.locator;
            for (const std::uint32_t word : {l.position, l.old_archive, l.old_cdrm_offset,
                                             l.old_cdrm_size, l.new_cdrm_offset}) {
                append_hex8(text, word);
                text += ' ';
            }
            append_hex8(text, l.new_cdrm_size);
        } else {
            text += "replace: ";
            append_hex8(text, rewrite.size.position);
            text += ' ';
            append_hex8(text, rewrite.size.old_value);
            text += ' ';
            append_hex8(text, rewrite.size.new_value);
        }
        if (!flush(text, sink, false)) {
            return false;
        }
    }
    return flush(text, sink, true);
}

bool PatchPlan::write_console(const TextSink& sink) const {
    std::string text;
    text.reserve(piece_size + 512);
    // Index of the next pair in `retargets_`; it moves on only when a locator of that voice is
    // printed, in the order the pairs were stored.
    std::size_t retarget = 0;
    for (const Piece& piece : pieces_) {
        if (piece.first == piece.last) {
            // Gathered lines must go out first, or this text, which is handed to the sink
            // directly, would overtake them.
            if (!flush(text, sink, true) || !sink(piece.text)) {
                return false;
            }
            continue;
        }
        for (std::size_t i = piece.first; i < piece.last; ++i) {
            const PlannedRewrite rewrite = this->rewrite(i);
            const std::uint32_t at =
                rewrite.is_locator ? rewrite.locator.position : rewrite.size.position;
            Words line{text};
            // Records with a voice other than the two handled here print nothing.
            if (piece.voice == Voice::replayed) {
                line << (rewrite.is_locator
                             ? " \n Writing from log to 2nd section table at offset "
                             : " \n Writing from log to 1st section table at offset ")
                     << at << (rewrite.is_locator ? "" : "  ");
            } else if (piece.voice == Voice::retarget && rewrite.is_locator) {
                // The asset is reported at its offset word, 4 bytes into the locator. For a
                // locator at 1000 that is 1004, with the archive value at 1000 and the size at
                // 1008.
                line << "Same asset (offset " << piece.old_cdrm_offset << ") found at " << at + 4
                     << ", DRM " << retargets_[retarget] << " / " << piece.file_count
                     << ", Section " << retargets_[retarget + 1] << " !\n";
                retarget += 2;
                line << "--Writing Archive " << rewrite.archive_value << " at offset " << at
                     << "\n--Writing CDRM Offset " << target_.new_cdrm_offset << " at offset "
                     << at + 4 << "\n--Writing CDRM Size " << target_.new_cdrm_size << " at offset "
                     << at + 8 << "\n";
            } else if (piece.voice == Voice::retarget) {
                line << "--Changing filesize from " << rewrite.size.old_value << " to "
                     << rewrite.size.new_value << " at Offset " << at << "\n";
            }
            if (!flush(text, sink, false)) {
                return false;
            }
        }
    }
    return flush(text, sink, true);
}

} // namespace cdrm
