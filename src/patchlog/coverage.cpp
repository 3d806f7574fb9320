#include "patchlog/coverage.h"

#include <algorithm>
#include <bitset>

namespace cdrm {
namespace {

// One byte of one record: what it was before the record and what the record wrote.
struct Entry {
    std::uint64_t order; ///< which field of the logs, counted in reading order
    std::uint32_t position;
    unsigned char old_value;
    unsigned char new_value;
    bool new_known;
};

// One field of one record that reaches into the window.
struct Field {
    std::uint64_t order;    ///< which field of the logs, counted in reading order
    std::uint32_t position; ///< of its first byte, which may lie before the window
    std::uint32_t old_value;
    std::uint32_t new_value;
    bool new_known;
};

// A field as a record gives it, before it is placed in a window.
struct RecordField {
    std::int64_t position;
    std::uint32_t old_value;
    std::uint32_t new_value;
    bool new_known;
};

int fields_of(const LogRecord& record, RecordField (&fields)[3]) {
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

// Sorts what is nearly in order already (a log's records follow the table,
// each DRM's a few bytes apart) by insertion, with a sort of the whole to fall
// back on once that moves too much.
template <typename T, typename Less> void sort_nearly_sorted(std::vector<T>& items, Less less) {
    std::size_t moves = 0;
    const std::size_t allowed = 8 * items.size() + 64;
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (!less(items[i], items[i - 1])) {
            continue;
        }
        const T item = items[i];
        std::size_t j = i;
        for (; j > 0 && less(item, items[j - 1]); --j) {
            items[j] = items[j - 1];
        }
        items[j] = item;
        moves += i - j;
        if (moves > allowed) {
            std::sort(items.begin(), items.end(), less);
            return;
        }
    }
}

// 256 is no byte value, so an unlogged new value gets a key of its own. That makes 257 keys, the
// size of the bitset in compact().
int value_key(const Entry& entry) {
    return entry.new_known ? entry.new_value : 256;
}

// Keeps, per position of the sorted entries, what the rules need: the first
// entry, the last, and one of each other new value. At most 259 stay per position.
void compact_sorted(std::vector<Entry>& entries) {
    Entry* const e = entries.data();
    const std::size_t count = entries.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count;) {
        std::size_t last = i;
        while (last + 1 < count && e[last + 1].position == e[i].position) {
            ++last;
        }
        e[kept++] = e[i];
        if (last != i) {
            std::bitset<257> seen;
            for (std::size_t j = i + 1; j < last; ++j) {
                const int key = value_key(e[j]);
                if (key != value_key(e[i]) && key != value_key(e[last]) && !seen[key]) {
                    seen[key] = true;
                    e[kept++] = e[j];
                }
            }
            e[kept++] = e[last];
        }
        i = last + 1;
    }
    entries.resize(kept);
}

// Adds the bytes of `fields` in [from, end) to `entries` (sorted and compacted
// before) and sorts and compacts them again. The fields of a log seldom
// overlap: sorted as fields, their bytes come out in order, and only where
// they do are the bytes sorted one by one.
void add_fields(std::vector<Field>& fields, std::int64_t from, std::int64_t end,
                std::vector<Entry>& entries) {
    const auto field_before = [](const Field& a, const Field& b) {
        return a.position != b.position ? a.position < b.position : a.order < b.order;
    };
    sort_nearly_sorted(fields, field_before);
    const std::size_t old_end = entries.size();
    entries.resize(old_end + 4 * fields.size());
    Entry* out = entries.data() + old_end;
    for (const Field& field : fields) {
        for (int b = 0; b < 4; ++b) {
            const std::int64_t position = std::int64_t{field.position} + b;
            if (position >= from && position < end) {
                *out++ = {field.order, static_cast<std::uint32_t>(position),
                          static_cast<unsigned char>(field.old_value >> (8 * b)),
                          static_cast<unsigned char>(field.new_value >> (8 * b)), field.new_known};
            }
        }
    }
    entries.resize(static_cast<std::size_t>(out - entries.data()));
    fields.clear();
    const auto added = entries.begin() + static_cast<std::ptrdiff_t>(old_end);
    if (!std::is_sorted(added, entries.end(), before)) {
        std::sort(added, entries.end(), before);
    }
    if (added != entries.begin() && added != entries.end() && !before(added[-1], *added)) {
        std::inplace_merge(entries.begin(), added, entries.end(), before);
    }
    compact_sorted(entries);
}

// Where no two fields share a byte, as in nearly every log, each byte has one
// field's values alone: the bytes are made from the sorted fields directly.
// False, with nothing made, where fields overlap.
bool distinct_fields_to_bytes(std::vector<Field>& fields, std::int64_t from, std::int64_t end,
                              std::vector<CoveredByte>& bytes) {
    sort_nearly_sorted(fields, [](const Field& a, const Field& b) {
        return a.position != b.position ? a.position < b.position : a.order < b.order;
    });
    for (std::size_t i = 1; i < fields.size(); ++i) {
        if (fields[i].position < std::int64_t{fields[i - 1].position} + 4) {
            return false;
        }
    }
    bytes.reserve(4 * fields.size());
    for (const Field& field : fields) {
        for (int b = 0; b < 4; ++b) {
            const std::int64_t position = std::int64_t{field.position} + b;
            if (position >= from && position < end) {
                CoveredByte byte;
                byte.position = static_cast<std::uint32_t>(position);
                byte.old_value = static_cast<unsigned char>(field.old_value >> (8 * b));
                byte.last_new = static_cast<unsigned char>(field.new_value >> (8 * b));
                byte.last_new_known = field.new_known;
                byte.any_new_unknown = !field.new_known;
                bytes.push_back(byte);
            }
        }
    }
    fields.clear();
    return true;
}

} // namespace

bool CoverageWindow::load(std::span<const PatchLog* const> logs, std::int64_t from,
                          std::int64_t limit) {
    bytes_.clear();
    others_.clear();
    std::int64_t end = limit;
    std::vector<Entry> entries;
    std::vector<Field> fields;
    std::uint64_t order = 0;
    const std::size_t capacity = std::max<std::size_t>(capacity_, 1024);
    std::uint64_t records = 0;
    for (const PatchLog* log : logs) {
        records += log->summary.records;
    }
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, records * 12)));
    // Fields are added a batch at a time, each batch merged with the bytes so far.
    const std::size_t batch = capacity / 16;
    fields.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(batch, records * 3)));
    const auto take = [&](const LogRecord& record) {
        RecordField read[3];
        const int count = fields_of(record, read);
        for (int f = 0; f < count; ++f, ++order) {
            const RecordField& field = read[f];
            if (field.position + 4 <= from || field.position >= end) {
                continue;
            }
            fields.push_back({order, static_cast<std::uint32_t>(field.position), field.old_value,
                              field.new_value, field.new_known});
            // Room is left for the bytes of one more record.
            if (fields.size() < batch && entries.size() + 4 * (fields.size() + 3) <= capacity) {
                continue;
            }
            add_fields(fields, from, end, entries);
            if (entries.size() > capacity / 2) {
                // Too many positions: the window ends sooner, and what lies
                // beyond is left to the next one.
                end = entries[capacity / 2].position;
                entries.erase(std::lower_bound(entries.begin(), entries.end(), end,
                                               [](const Entry& entry, std::int64_t at) {
                                                   return entry.position < at;
                                               }),
                              entries.end());
            }
        }
    };
    for (const PatchLog* log : logs) {
        if (!for_each_record(*log, take)) {
            return false;
        }
    }
    from_ = from;
    end_ = end;
    if (entries.empty() && distinct_fields_to_bytes(fields, from, end, bytes_)) {
        return true;
    }
    add_fields(fields, from, end, entries);

    const Entry* const e = entries.data();
    const std::size_t count = entries.size();
    bytes_.resize(count);
    CoveredByte* byte = bytes_.data();
    for (std::size_t i = 0; i < count; ++byte) {
        std::size_t last = i;
        while (last + 1 < count && e[last + 1].position == e[i].position) {
            ++last;
        }
        *byte = {};
        byte->position = e[i].position;
        byte->old_value = e[i].old_value;
        byte->last_new = e[last].new_value;
        byte->last_new_known = e[last].new_known;
        byte->others_begin = static_cast<std::uint32_t>(others_.size());
        for (std::size_t j = i; j <= last; ++j) {
            if (!e[j].new_known) {
                byte->any_new_unknown = true;
            } else if (j != last) {
                others_.push_back(e[j].new_value);
            }
        }
        byte->others_end = static_cast<std::uint32_t>(others_.size());
        i = last + 1;
    }
    bytes_.resize(static_cast<std::size_t>(byte - bytes_.data()));
    return true;
}

const CoverageWindow* whole_coverage(std::span<const PatchLog* const> logs, std::int64_t limit,
                                     std::size_t capacity) {
    if (logs.size() != 1 || capacity != CoverageWindow::default_capacity ||
        !is_held(*logs.front()->text)) {
        return nullptr;
    }
    const PatchLog& log = *logs.front();
    // Bytes that cannot make a window end early.
    if (log.summary.records > capacity / 2 / 12) {
        return nullptr;
    }
    if (log.coverage == nullptr || log.coverage->from() != 0 || log.coverage->end() != limit) {
        auto window = std::make_shared<CoverageWindow>(capacity);
        if (!window->load(logs, 0, limit) || window->end() != limit) {
            return nullptr;
        }
        log.coverage = std::move(window);
    }
    return log.coverage.get();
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
