#include "formats/read_ahead.h"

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

} // namespace

TableReadAhead::TableReadAhead(const ByteSource& archive, std::uint32_t file_count,
                               std::int64_t reach)
    : archive_(archive), file_(archive.file()), file_count_(file_count), reach_(reach) {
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
    // In the order of the disk, and each byte once.
    std::sort(batch_.begin(), batch_.end(),
              [](const platform::ByteRange& a, const platform::ByteRange& b) {
                  return a.start < b.start;
              });
    std::size_t kept = 0;
    for (const platform::ByteRange& range : batch_) {
        if (kept > 0 && range.start <= batch_[kept - 1].start + batch_[kept - 1].length) {
            platform::ByteRange& last = batch_[kept - 1];
            last.length = std::max(last.length, range.start + range.length - last.start);
        } else {
            batch_[kept++] = range;
        }
    }
    batch_.resize(kept);
    hints_->will_read(batch_.data(), batch_.size());
}

} // namespace cdrm
