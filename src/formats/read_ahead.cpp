#include "formats/read_ahead.h"

#include "formats/drm_reader.h"

#include <algorithm>
#include <limits>

namespace cdrm {
namespace {

// How often the walk's pace is looked at, and what pace is a disk's: a read
// from memory takes a microsecond or two, one from a disk ten or many more.
// Twice in a row, as a busy machine can stall a walk once. A slow walk whose
// next bytes the system says are in memory (a walk under a tracer, or on a
// busy machine) is asked about less and less often.
constexpr std::uint32_t look_every = 16;
constexpr auto disk_pace = std::chrono::microseconds(8);
constexpr int slow_looks_when_cold = 2;
constexpr std::uint32_t longest_asking_gap = 1024;
// How many entries the hints run ahead of the walk, and how many one batch
// holds: enough reads in flight for a disk's queue, and a bounded overshoot
// where a walk stops early.
constexpr std::uint32_t distance = 512;
constexpr std::uint32_t batch_entries = 128;
// Headers are looked at this far ahead, where their stretches have come in,
// and as many at a time as the walk passes between two looks, more when it
// skips entries.
constexpr std::uint32_t headers_ahead = distance / 2;
constexpr std::uint32_t headers_per_look = 4 * look_every;

} // namespace

TableReadAhead::TableReadAhead(const ByteSource& archive, std::uint32_t file_count,
                               std::int64_t reach, bool second_tables)
    : archive_(archive), file_(archive.file()), file_count_(file_count), reach_(reach),
      second_tables_(second_tables) {
    if (file_ == nullptr) {
        next_look_ = std::numeric_limits<std::uint32_t>::max();
    } else {
        hints_.emplace(*file_, archive.size());
    }
}

bool TableReadAhead::cold(std::uint32_t index) {
    const auto now = std::chrono::steady_clock::now();
    const std::uint32_t reads = reads_ - reads_at_last_look_;
    const bool slow = reads_at_last_look_ > 0 && now - last_look_ > reads * disk_pace;
    last_look_ = now;
    reads_at_last_look_ = reads_;
    slow_looks_ = slow ? slow_looks_ + 1 : 0;
    if (slow_looks_ < slow_looks_when_cold) {
        return false;
    }
    if (looks_before_asking_ > 0) {
        --looks_before_asking_;
        return false;
    }
    // What the walk reads a little later: the system's own read-ahead may
    // hold what it reads next, and still keep it waiting.
    const std::uint32_t later = index + std::min(distance, file_count_ - 1 - index);
    std::uint32_t offset = 0;
    if (read_u32_at(archive_, file_entry_position(later) + 20, offset) &&
        hints_->in_memory(offset).value_or(false)) {
        asking_every_ = std::min(2 * asking_every_, longest_asking_gap);
        looks_before_asking_ = asking_every_;
        slow_looks_ = 0;
        return false;
    }
    return true;
}

void TableReadAhead::look(std::uint32_t index) {
    next_look_ = reads_ + look_every;
    if (!reading_ahead_) {
        if (!cold(index)) {
            return;
        }
        reading_ahead_ = true;
        hinted_until_ = index;
        ahead_.emplace(archive_, file_count_, index);
    }
    const std::uint32_t until = index + std::min(distance, file_count_ - index);
    while (hinted_until_ < until && !ahead_->failed()) {
        hint_batch();
    }
    if (second_tables_) {
        if (headers_until_ < index) {
            headers_until_ = index;
            headers_.emplace(archive_, file_count_, index);
        }
        hint_second_tables(std::min(index + headers_ahead, hinted_until_));
    }
}

void TableReadAhead::hint_second_tables(std::uint32_t until) {
    std::vector<platform::ByteRange>& tables = batch_;
    tables.clear();
    const std::int64_t size = archive_.size();
    TigerFileEntry entry;
    for (std::uint32_t looked = 0;
         headers_until_ < until && looked < headers_per_look && headers_->next(entry); ++looked) {
        ++headers_until_;
        const std::optional<DrmHeader> header = read_drm_at(archive_, entry.offset);
        if (!header || header->section_count == 0) {
            continue;
        }
        const std::int64_t start = second_table_start(entry.offset, *header);
        const std::int64_t end =
            std::min(size, start + section_locator_size * std::int64_t{header->section_count});
        if (start < size && end > entry.offset + reach_) {
            tables.push_back({start, end - start});
        }
    }
    if (headers_->failed()) {
        headers_until_ = file_count_;
    }
    hint(tables);
}

void TableReadAhead::hint_batch() {
    batch_.clear();
    const std::int64_t size = archive_.size();
    TigerFileEntry entry;
    for (std::uint32_t taken = 0; taken < batch_entries && ahead_->next(entry); ++taken) {
        ++hinted_until_;
        if (entry.offset < size) {
            batch_.push_back({entry.offset, std::min<std::int64_t>(reach_, size - entry.offset)});
        }
    }
    if (ahead_->failed()) {
        hinted_until_ = file_count_;
    }
    hint(batch_);
}

void TableReadAhead::hint(std::vector<platform::ByteRange>& ranges) {
    // In the order of the disk, and each byte once.
    std::sort(ranges.begin(), ranges.end(),
              [](const platform::ByteRange& a, const platform::ByteRange& b) {
                  return a.start < b.start;
              });
    std::size_t kept = 0;
    for (const platform::ByteRange& range : ranges) {
        if (kept > 0 && range.start <= ranges[kept - 1].start + ranges[kept - 1].length) {
            platform::ByteRange& last = ranges[kept - 1];
            last.length = std::max(last.length, range.start + range.length - last.start);
        } else {
            ranges[kept++] = range;
        }
    }
    ranges.resize(kept);
    hints_->will_read(ranges.data(), ranges.size());
}

} // namespace cdrm
