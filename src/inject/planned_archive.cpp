#include "inject/planned_archive.h"

#include <algorithm>
#include <cstring>

namespace cdrm {

bool PlannedArchive::read_archive(std::int64_t position, unsigned char* bytes,
                                  std::size_t count) const {
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    const std::int64_t window_end = window_start_ + static_cast<std::int64_t>(window_.size());
    if (window_start_ >= 0 && position >= window_start_ && end <= window_end) {
        std::memcpy(bytes, window_.data() + (position - window_start_), count);
        return true;
    }
    if (count > window_size) {
        return archive_.read(position, bytes, count);
    }
    const std::int64_t length =
        std::min<std::int64_t>(window_size, layout_.original_size - position);
    window_.resize(static_cast<std::size_t>(length));
    if (!archive_.read(position, window_.data(), window_.size())) {
        window_start_ = -1;
        return false;
    }
    window_start_ = position;
    std::memcpy(bytes, window_.data(), count);
    return true;
}

bool PlannedArchive::read_unplanned(std::int64_t position, unsigned char* bytes,
                                    std::size_t count) const {
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    // Stretches in order: the archive, zeros, the block, zeros.
    const std::int64_t block_start = layout_.cdrm_offset;
    const std::int64_t block_end = layout_.cdrm_offset + layout_.block_size;
    std::int64_t at = position;
    while (at < end) {
        const std::size_t offset = static_cast<std::size_t>(at - position);
        if (at < layout_.original_size) {
            const std::int64_t to = std::min(end, layout_.original_size);
            if (!read_archive(at, bytes + offset, static_cast<std::size_t>(to - at))) {
                return false;
            }
            at = to;
        } else if (at >= block_start && at < block_end) {
            const std::int64_t to = std::min(end, block_end);
            if (!block_.read(at - block_start, bytes + offset, static_cast<std::size_t>(to - at))) {
                return false;
            }
            at = to;
        } else {
            const std::int64_t to = at < block_start ? std::min(end, block_start) : end;
            std::memset(bytes + offset, 0, static_cast<std::size_t>(to - at));
            at = to;
        }
    }
    return true;
}

bool PlannedArchive::at_hand(std::int64_t position, std::size_t count) const {
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    return window_start_ >= 0 && position >= window_start_ &&
           end <= window_start_ + static_cast<std::int64_t>(window_.size());
}

bool PlannedArchive::read(std::int64_t position, void* buffer, std::size_t count) const {
    if (position < 0 || position > size() - static_cast<std::int64_t>(count)) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (!read_unplanned(position, bytes, count)) {
        return false;
    }
    plan_.lay_over(position, bytes, count);
    return true;
}

} // namespace cdrm
