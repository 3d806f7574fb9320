/*
 * Turns patch log records into one rule per archive byte for a window of positions. load() splits
 * each record into 32-bit fields and those into bytes tagged with their reading order, and
 * compact() sorts and thins them whenever the buffer fills. If thinning does not free enough room,
 * the window's end moves down and the next window starts there. What survives becomes bytes_,
 * whose entries index into others_, so a CoveredByte can only be used with the window that made
 * it, and only until its next load().
 */
#include "patchlog/coverage.h"

#include <algorithm>
#include <bitset>

namespace cdrm {
namespace {

// One byte of one record: what it was before the record and what the record wrote.
struct Entry {
    std::uint64_t order; ///< which byte of the logs, counted in reading order
    std::uint32_t position;
    unsigned char old_value;
    unsigned char new_value;
    bool new_known;
};

// One 32-bit value of a record. The position is wider than the log's eight digits, so adding 4 or
// 8 near the top of the range does not wrap.
struct Field {
    std::int64_t position;
    std::uint32_t old_value;
    std::uint32_t new_value;
    bool new_known;
};

int fields_of(const LogRecord& record, Field (&fields)[3]) {
    if (record.kind == LogRecord::Kind::size) {
        const SizeRecord& r = record.size;
        fields[0] = {r.position, r.old_value, r.new_value, true};
        return 1;
    }
    const LocatorRecord& r = record.locator;
    const std::int64_t at = r.position;
    // The archive value a patch writes is not in the log.
    fields[0] = {at, r.old_archive, 0, false};
    fields[1] = {at + 4, r.old_cdrm_offset, r.new_cdrm_offset, true};
    fields[2] = {at + 8, r.old_cdrm_size, r.new_cdrm_size, true};
    return 3;
}

// The order breaks ties because std::sort does not keep equal elements in place; the first and
// last entry of a position must be those of its first and last record.
bool before(const Entry& a, const Entry& b) {
    return a.position != b.position ? a.position < b.position : a.order < b.order;
}

// 256 is no byte value, so an unlogged new value gets a key of its own. That makes 257 keys, the
// size of the bitset in compact().
int value_key(const Entry& entry) {
    return entry.new_known ? entry.new_value : 256;
}

// Sorts the entries and keeps, per position, what the rules need: the first
// entry, the last, and one of each other new value. At most 259 stay per position.
void compact(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), before);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t last = i;
        while (last + 1 < entries.size() && entries[last + 1].position == entries[i].position) {
            ++last;
        }
        // With new values 5, 7, 7 and 9 at one position, the first and last entries stay and so
        // does one 7: three entries instead of four.
        std::bitset<257> seen;
        entries[kept++] = entries[i];
        for (std::size_t j = i + 1; j < last; ++j) {
            const int key = value_key(entries[j]);
            if (key != value_key(entries[i]) && key != value_key(entries[last]) && !seen[key]) {
                seen[key] = true;
                entries[kept++] = entries[j];
            }
        }
        if (last != i) {
            entries[kept++] = entries[last];
        }
        i = last + 1;
    }
    entries.resize(kept);
}

} // namespace

bool CoverageWindow::load(std::span<const PatchLog* const> logs, std::int64_t from,
                          std::int64_t limit) {
    bytes_.clear();
    others_.clear();
    std::int64_t end = limit;
    std::vector<Entry> entries;
    std::uint64_t order = 0;
    // The floor guarantees progress. A position keeps at most 259 entries after compact(), so the
    // entry at index 512 or above lies at a later position than the first one, and a shortened
    // window still ends beyond `from`.
    const std::size_t capacity = std::max<std::size_t>(capacity_, 1024);
    std::uint64_t records = 0;
    for (const PatchLog* log : logs) {
        records += log->summary.records;
    }
    // A record gives at most twelve bytes, three fields of four, so short logs do not reserve the
    // full capacity.
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, records * 12)));
    const auto take = [&](const LogRecord& record) {
        Field fields[3];
        const int count = fields_of(record, fields);
        for (int f = 0; f < count; ++f) {
            // Values lie in the archive lowest byte first: 11223344 at position 100 puts 44 at 100
            // and 11 at 103. The order also advances for bytes that are skipped.
            for (int b = 0; b < 4; ++b, ++order) {
                const std::int64_t position = fields[f].position + b;
                // The test uses `end`, not `limit`: once the window has shrunk, later records must
                // not bring back positions whose earlier entries were dropped.
                if (position < from || position >= end) {
                    continue;
                }
                entries.push_back({order, static_cast<std::uint32_t>(position),
                                   static_cast<unsigned char>(fields[f].old_value >> (8 * b)),
                                   static_cast<unsigned char>(fields[f].new_value >> (8 * b)),
                                   fields[f].new_known});
                if (entries.size() < capacity) {
                    continue;
                }
                compact(entries);
                if (entries.size() > capacity / 2) {
                    // Too many positions: the window ends sooner, and what lies
                    // beyond is left to the next one.
                    end = entries[capacity / 2].position;
                    // The cut falls on a position, not on an entry count, so a byte's records are
                    // never split between two windows.
                    entries.erase(std::lower_bound(entries.begin(), entries.end(), end,
                                                   [](const Entry& entry, std::int64_t at) {
                                                       return entry.position < at;
                                                   }),
                                  entries.end());
                }
            }
        }
    };
    for (const PatchLog* log : logs) {
        if (!for_each_record(*log, take)) {
            return false;
        }
    }
    compact(entries);
    end_ = end;

    bytes_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t last = i;
        while (last + 1 < entries.size() && entries[last + 1].position == entries[i].position) {
            ++last;
        }
        CoveredByte byte;
        byte.position = entries[i].position;
        byte.old_value = entries[i].old_value;
        byte.last_new = entries[last].new_value;
        byte.last_new_known = entries[last].new_known;
        byte.others_begin = static_cast<std::uint32_t>(others_.size());
        for (std::size_t j = i; j <= last; ++j) {
            // An unlogged value only sets the flag, since its stored zero means nothing. The last
            // record's value is already in last_new, so others_ takes the ones before it,
            // including the first record's; a byte covered once gets an empty range.
            if (!entries[j].new_known) {
                byte.any_new_unknown = true;
            } else if (j != last) {
                others_.push_back(entries[j].new_value);
            }
        }
        byte.others_end = static_cast<std::uint32_t>(others_.size());
        bytes_.push_back(byte);
        i = last + 1;
    }
    return true;
}

bool CoverageWindow::may_be_new(const CoveredByte& byte, unsigned char value) const {
    if (byte.any_new_unknown || (byte.last_new_known && byte.last_new == value)) {
        return true;
    }
    // The search stays inside this byte's own range; the neighbouring values in others_ belong to
    // other positions.
    return std::find(others_.begin() + byte.others_begin, others_.begin() + byte.others_end,
                     value) != others_.begin() + byte.others_end;
}

} // namespace cdrm
