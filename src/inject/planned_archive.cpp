/*
 * Builds each read of the future archive from unplanned bytes, then lays the plan's rewrites over
 * the caller's copy. Short reads inside the original archive go through one window, which
 * fill_window moves; longer ones, and those reaching the append, are pieced together by
 * read_unplanned. The window holds bytes without the plan, so it stays valid while the plan grows.
 * Const reads change the window and table_, so threads sharing one object need a lock.
 */
#include "inject/planned_archive.h"

#include <algorithm>
#include <cstring>

namespace cdrm {

bool PlannedArchive::fill_window(std::int64_t position) const {
    const std::int64_t length =
        std::min<std::int64_t>(window_size, layout_.original_size - position);
    // Emptied before the read, since a failed read may leave window_ partly overwritten and
    // at_hand must not vouch for it. With original_size 5000 and position 4000, the new window is
    // [4000, 5000).
    window_start_ = window_end_ = 0;
    if (length <= 0 || !read_file(position, window_, static_cast<std::size_t>(length))) {
        return false;
    }
    window_start_ = position;
    window_end_ = position + length;
    return true;
}

const unsigned char* PlannedArchive::view_table(std::int64_t position, std::size_t count) const {
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    if (count == 0) {
        return window_; // no byte to look at, so nothing to read
    }
    if (at_hand(position, count)) {
        return view(position, count);
    }
    // Null need not mean unreadable: these bytes are handed out without the plan, so a range that
    // a rewrite touches has to go through read instead.
    if (position < 0 || count > max_table_size || end > layout_.original_size ||
        plan_.touches(position, end)) {
        return nullptr;
    }
    if (table_.size() < count) {
        table_.resize(std::max(count, window_size));
    }
    return read_file(position, table_.data(), count) ? table_.data() : nullptr;
}

bool PlannedArchive::read_archive(std::int64_t position, unsigned char* bytes,
                                  std::size_t count) const {
    if (at_hand(position, count)) {
        std::memcpy(bytes, window_ + (position - window_start_), count);
        return true;
    }
    if (count > window_size) {
        return read_file(position, bytes, count);
    }
    if (!fill_window(position)) {
        return false;
    }
    // The caller keeps the range inside the original archive, so the fresh window holds all count
    // bytes.
    std::memcpy(bytes, window_, count);
    return true;
}

bool PlannedArchive::read_unplanned(std::int64_t position, unsigned char* bytes,
                                    std::size_t count) const {
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    // Stretches in order: the archive, zeros, the block, zeros.
    const std::int64_t block_start = layout_.cdrm_offset;
    const std::int64_t block_end = layout_.cdrm_offset + layout_.block_size;
    std::int64_t at = position;
    // With original_size 100, a block of 50 bytes at 112 and a read of [90, 170), this copies 10
    // archive bytes, 12 zeros, the 50 block bytes and 8 zeros.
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

bool PlannedArchive::read(std::int64_t position, void* buffer, std::size_t count) const {
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    const std::int64_t reach =
        reach_ == Reach::archive ? layout_.original_size : layout_.patched_size;
    // size() gives patched_size whatever the reach, so under Reach::archive a range past
    // original_size fails here although it may lie below size().
    if (position < 0 || end > reach) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    // Most reads are a DRM's records, in the archive as it is.
    if (end <= layout_.original_size && count <= window_size) {
        if (!at_hand(position, count) && !fill_window(position)) {
            return false;
        }
        std::memcpy(bytes, window_ + (position - window_start_), count);
    } else if (!read_unplanned(position, bytes, count)) {
        return false;
    }
    if (!plan_.empty()) {
        plan_.lay_over(position, bytes, count);
    }
    return true;
}

} // namespace cdrm
