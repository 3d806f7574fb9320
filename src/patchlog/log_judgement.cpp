/*
 * Compares an archive with what its patch log records, and works out the old bytes that undo the
 * log. The walks go window by window over covered bytes in position order, and a callback that
 * returns false ends a walk early. Judging checks the size first, then the covered bytes, then the
 * zero fills; the first check that fails decides the state. The restored view lays the same old
 * bytes over its base, so an older log can be judged as if the newer one were already undone.
 */
#include "patchlog/log_judgement.h"

#include "formats/tiger.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace cdrm {
namespace {

// Reads the archive at the covered bytes in spans: a DRM's records lie close
// together, and one read serves the covered bytes of many. A span reaches from
// a covered byte to the last one within 4 KiB of it, and no further.
class SpanReader {
public:
    explicit SpanReader(const ByteSource& source) : source_(source) {}

    /// Reads the span that starts at `bytes[index]`; `count` says how many of
    /// the bytes from `index` on lie in it. False when it cannot be read.
    [[nodiscard]] bool read_span(const std::vector<CoveredByte>& bytes, std::size_t index,
                                 std::size_t& count) {
        // Set before the read, since `at` counts from it; after a failed read the buffer does not
        // match it, so callers stop there. With covered bytes at 100, 103 and 5000 in a large
        // archive, the limit is 4196, 4 bytes are read from 100, and `count` is 2; the byte at
        // 5000 starts the next span.
        start_ = bytes[index].position;
        const std::int64_t limit =
            std::min(start_ + static_cast<std::int64_t>(span_.size()), source_.size());
        std::size_t last = index;
        while (last + 1 < bytes.size() && bytes[last + 1].position < limit) {
            ++last;
        }
        // Capped at the archive's size: a covered byte at or behind the end gives a length of zero
        // or less, which counts as unreadable instead of being read past the end.
        const std::int64_t length =
            std::min(std::int64_t{bytes[last].position} + 1, limit) - start_;
        if (length <= 0 || !source_.read(start_, span_.data(), static_cast<std::size_t>(length))) {
            return false;
        }
        count = last + 1 - index;
        return true;
    }

    /// The archive's byte at `position`, in the span read last.
    unsigned char at(std::int64_t position) const {
        // Nothing checks the range here: `position` must be that of one of the `count` bytes the
        // last successful `read_span` reported.
        return span_[static_cast<std::size_t>(position - start_)];
    }

private:
    const ByteSource& source_;
    std::array<unsigned char, 4096> span_;
    std::int64_t start_ = 0;
};

enum class Zeros { all, not_all, unreadable };

// The first byte in [at, end) that is not zero, or `end`; a word at a time.
const unsigned char* first_nonzero(const unsigned char* at, const unsigned char* end) {
    constexpr std::ptrdiff_t stride = 64;
    // Ors eight words together and tests once per 64 bytes. A stride with a nonzero byte is not
    // stepped over, so the bytewise search below starts at its beginning and finds the exact
    // place; it also covers a tail shorter than 64 bytes.
    while (end - at >= stride) {
        std::uint64_t any = 0;
        for (std::ptrdiff_t i = 0; i < stride; i += 8) {
            std::uint64_t word = 0;
            // Copied rather than read through a cast pointer, since `at` need not be aligned for a
            // 64-bit word.
            std::memcpy(&word, at + i, sizeof word);
            any |= word;
        }
        if (any != 0) {
            break;
        }
        at += stride;
    }
    return std::find_if(at, end, [](unsigned char byte) { return byte != 0; });
}

// Whether [from, to) holds only zeros; `first` is where it does not. The fills
// a patch leaves are at most 135 KB, and are read with one call.
Zeros zeros_in(const ByteSource& archive, std::int64_t from, std::int64_t to, std::int64_t& first) {
    // Longer ranges go in pieces of 256 KiB. The buffer has at least one byte even for an empty
    // range, for which the loop does not run and the answer is `all`, without a read.
    constexpr std::int64_t piece = std::int64_t{1} << 18;
    const std::unique_ptr<unsigned char[]> chunk(new unsigned char[static_cast<std::size_t>(
        std::min(piece, std::max<std::int64_t>(to - from, 1)))]);
    for (std::int64_t at = from; at < to;) {
        const std::size_t count = static_cast<std::size_t>(std::min(to - at, piece));
        if (!archive.read(at, chunk.get(), count)) {
            return Zeros::unreadable;
        }
        const unsigned char* found = first_nonzero(chunk.get(), chunk.get() + count);
        if (found != chunk.get() + count) {
            first = at + (found - chunk.get());
            return Zeros::not_all;
        }
        at += static_cast<std::int64_t>(count);
    }
    return Zeros::all;
}

// The zeros the append wrote that the archive must still hold at `size`: up
// to the block, as far as the archive reaches, and at the patched size all of
// them behind the block too.
struct Fill {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

int fills_to_check(const LogSummary& summary, std::int64_t size, Fill (&fills)[2]) {
    const std::int64_t original = summary.header.original_size;
    const std::int64_t patched = summary.header.patched_size;
    // At the original size nothing appended is left, so there is no fill to check.
    if (size <= original) {
        return 0;
    }
    int count = 0;
    // A stopped append may end inside this first fill, so it is cut at the present size. When the
    // original size is already aligned, the range is empty and passes.
    fills[count++] = {original, std::min(align_to_block(original), size)};
    if (summary.locator_records > 0) {
        // Within the block nothing is known; behind it the append wrote zeros.
        const std::int64_t block_end = std::int64_t{summary.block_offset} + summary.block_size;
        if (size > block_end) {
            fills[count++] = {block_end, size};
        }
    } else if (size == patched) {
        // Without a locator record the block's place is unknown. Only the last
        // `trailing_fill_extra` bytes can then be told to be zeros, and only when the archive has
        // its full patched size.
        fills[count++] = {patched - trailing_fill_extra, patched};
    }
    return count;
}

} // namespace

// A failed read gives false just as a nonzero byte does; a `count` of zero gives true without
// reading.
bool holds_only_zeros(const ByteSource& source, std::int64_t position, std::int64_t count) {
    std::int64_t first = -1;
    return zeros_in(source, position, position + count, first) == Zeros::all;
}

const char* log_state_words(LogState state) {
    switch (state) {
    case LogState::applied:
        return "applied";
    case LogState::interrupted:
        return "interrupted";
    case LogState::partly_undone:
        return "partly undone";
    case LogState::undone:
        return "undone";
    case LogState::changed:
    case LogState::not_as_left:
        return "changed";
    case LogState::size_mismatch:
        return "of another size";
    case LogState::unreadable:
        return "unreadable";
    }
    return "?";
}

// The other states get no write: `undone` has nothing left to restore, and the rest do not match
// what the log can account for.
bool needs_undo(LogState state) {
    return state == LogState::applied || state == LogState::interrupted ||
           state == LogState::partly_undone;
}

Judgement judge_log(const PatchLog& log, const ByteSource& archive) {
    Judgement judgement;
    const LogSummary& summary = log.summary;
    const std::int64_t size = archive.size();
    const std::int64_t original = summary.header.original_size;
    const std::int64_t patched = summary.header.patched_size;
    judgement.archive_size = size;
    // Without a record nothing says where a stopped append began.
    if (size < original || size > patched ||
        (summary.records == 0 && size != original && size != patched)) {
        // With header sizes 1000 and 5000, an archive of 999 or 5001 bytes ends here, and so does
        // one of 3000 when the log has no record.
        judgement.state = LogState::size_mismatch;
        return judgement;
    }

    // Both flags start true and can only fall. A log that covers no bytes leaves them true, so its
    // size alone decides between `undone` and `applied`.
    bool all_old = true;
    bool all_last_new = true;
    bool readable = true;
    SpanReader reader(archive);
    const PatchLog* logs[] = {&log};
    const bool whole = for_each_window(logs, original, [&](const CoverageWindow& window) {
        const std::vector<CoveredByte>& bytes = window.bytes();
        for (std::size_t i = 0; i < bytes.size();) {
            std::size_t count = 0;
            if (!reader.read_span(bytes, i, count)) {
                readable = false;
                judgement.first_difference = bytes[i].position;
                return false;
            }
            for (const std::size_t end = i + count; i < end; ++i) {
                const CoveredByte& byte = bytes[i];
                const unsigned char held = reader.at(byte.position);
                const bool is_old = held == byte.old_value;
                // A value the log cannot explain ends the walk at once; its position is what later
                // tells `changed` from a log that could not be read.
                if (!is_old && !window.may_be_new(byte, held)) {
                    judgement.first_difference = byte.position;
                    return false;
                }
                all_old = all_old && is_old;
                // Where the last new value is not known, the byte cannot speak against `applied`.
                all_last_new = all_last_new && (!byte.last_new_known || held == byte.last_new);
            }
        }
        return true;
    });
    // The walk ends early in three ways: a failed archive read clears `readable`, an unexplained
    // byte sets `first_difference`, and a failure of the walk itself leaves that at -1. Only the
    // second means `changed`.
    if (!whole) {
        judgement.state =
            readable && judgement.first_difference >= 0 ? LogState::changed : LogState::unreadable;
        return judgement;
    }

    Fill fills[2];
    const int count = fills_to_check(summary, size, fills);
    for (int i = 0; i < count; ++i) {
        switch (zeros_in(archive, fills[i].from, fills[i].to, judgement.first_difference)) {
        case Zeros::all:
            break;
        case Zeros::not_all:
            judgement.state = LogState::not_as_left;
            return judgement;
        case Zeros::unreadable:
            judgement.state = LogState::unreadable;
            return judgement;
        }
    }

    // Set only once all checks have passed, so the early returns leave it false.
    judgement.all_old = all_old;
    // A size strictly between the two is `interrupted`, whatever mix of old and new values the
    // bytes hold. What falls through to `partly_undone` has one of the two end sizes but not all
    // the values that belong to it, such as the original size with a new value still in place.
    if (size == original && all_old) {
        judgement.state = LogState::undone;
    } else if (size == patched && all_last_new) {
        judgement.state = LogState::applied;
    } else if (size > original && size < patched) {
        judgement.state = LogState::interrupted;
    } else {
        judgement.state = LogState::partly_undone;
    }
    return judgement;
}

bool chain_undone(std::span<const PatchLog* const> chain, const ByteSource& archive) {
    // An empty chain has no oldest log to take a size from, and proves nothing.
    if (chain.empty()) {
        return false;
    }
    const std::int64_t original = chain.front()->header().original_size;
    if (archive.size() != original) {
        return false;
    }
    SpanReader reader(archive);
    return for_each_window(chain, original, [&](const CoverageWindow& window) {
        const std::vector<CoveredByte>& bytes = window.bytes();
        for (std::size_t i = 0; i < bytes.size();) {
            std::size_t count = 0;
            if (!reader.read_span(bytes, i, count)) {
                return false;
            }
            for (const std::size_t end = i + count; i < end; ++i) {
                // Stricter than `judge_log`: a new value fails here even if some log of the chain
                // wrote it.
                if (reader.at(bytes[i].position) != bytes[i].old_value) {
                    return false;
                }
            }
        }
        return true;
    });
}

bool for_each_restore(const PatchLog& log,
                      const std::function<bool(std::int64_t, const std::string&)>& write) {
    const PatchLog* logs[] = {&log};
    return for_each_window(logs, log.header().original_size, [&](const CoverageWindow& window) {
        const std::vector<CoveredByte>& bytes = window.bytes();
        // Neighbouring bytes are restored with one write.
        std::string run;
        for (std::size_t i = 0; i < bytes.size();) {
            std::size_t end = i + 1;
            // Covered bytes at 10, 11, 12 and 20 become a write of three bytes at 10 and one of a
            // single byte at 20. Runs are built per window, so one that crosses a window's edge is
            // written in two calls.
            while (end < bytes.size() && bytes[end].position == bytes[i].position + (end - i)) {
                ++end;
            }
            run.resize(end - i);
            for (std::size_t k = i; k < end; ++k) {
                run[k - i] = static_cast<char>(bytes[k].old_value);
            }
            // Stops at the first refusal; runs already handed over stay written.
            if (!write(bytes[i].position, run)) {
                return false;
            }
            i = end;
        }
        return true;
    });
}

bool RestoredArchive::read(std::int64_t position, void* buffer, std::size_t count) const {
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    // Bounded by the original size, not by that of `base_`, so bytes the patch appended cannot be
    // reached through this view.
    if (position < 0 || end > size() || !base_.read(position, buffer, count)) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    const PatchLog* logs[] = {&log_};
    for (std::int64_t at = position; at < end;) {
        if (window_from_ < 0 || at < window_from_ || at >= window_.end()) {
            // Marks the cached window as void before loading: after a failed load, a later read
            // must load again and not trust half-filled contents.
            window_from_ = -1;
            if (!window_.load(logs, at, size())) {
                return false;
            }
            window_from_ = at;
        }
        const std::vector<CoveredByte>& covered = window_.bytes();
        // Relies on the covered bytes being sorted by position. A read may begin in the middle of
        // a cached window, so the entries before `at` are skipped.
        auto byte = std::lower_bound(
            covered.begin(), covered.end(), at,
            [](const CoveredByte& b, std::int64_t p) { return std::int64_t{b.position} < p; });
        const std::int64_t stop = std::min(end, window_.end());
        for (; byte != covered.end() && byte->position < stop; ++byte) {
            bytes[byte->position - position] = byte->old_value;
        }
        at = stop;
    }
    return true;
}

} // namespace cdrm
