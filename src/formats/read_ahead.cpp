#include "formats/read_ahead.h"

#include <algorithm>
#include <limits>

namespace cdrm {
namespace {

// How often the walk's waits are counted, and how many waits in that many
// entries mean that the disk is being read: a read from memory that the
// system was slow to give counts as one now and then, a cold archive's count.
constexpr std::uint32_t look_every = 16;
constexpr std::uint32_t waits_when_cold = 4;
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
        waits_seen_ = file_->reads_waited();
    }
}

void TableReadAhead::look(std::uint32_t index) {
    next_look_ = index + look_every;
    if (!hints_) {
        const std::uint32_t waits = file_->reads_waited();
        const bool cold = waits - waits_seen_ >= waits_when_cold;
        waits_seen_ = waits;
        if (!cold) {
            return;
        }
        hints_.emplace(*file_, archive_.size());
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
