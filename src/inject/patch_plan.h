// The rewrites of one patch, planned before any byte of the archive changes:
// what the patch log will record, in order, what each field will hold, and what
// the planners said on the way. The planners (the reference scan, the
// additional-asset pass, the log-guided re-patch) read the archive through the
// plan, so each later decision sees what the in-place writes before it would
// have left. Records are kept in 16 bytes each and their number is bounded, so
// the plan's memory does not follow the input; its text is made when it is
// written out, a piece at a time.
#pragma once

#include "patchlog/log_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cdrm {

struct PlannedRewrite {
    bool is_locator = false;
    SizeRecord size;                 ///< when !is_locator
    LocatorRecord locator;           ///< when is_locator
    std::uint32_t archive_value = 0; ///< written into a locator's `archive` field
};

/// What every locator rewrite of one patch writes.
struct LocatorTarget {
    std::uint32_t archive_value = 0;
    std::uint32_t new_cdrm_offset = 0;
    std::uint32_t new_cdrm_size = 0;
};

/// A locator as it was before its rewrite: where its `archive` field lies and
/// what its three rewritten fields held.
struct LocatorBefore {
    std::uint32_t position = 0;
    std::uint32_t archive = 0;
    std::uint32_t cdrm_offset = 0;
    std::uint32_t cdrm_size = 0;
};

/// How the console announces a rewrite.
enum class Voice {
    quiet,    ///< the planner said what there was to say with `say`
    replayed, ///< the log-guided re-patch's "Writing from log" line
    retarget, ///< the additional-asset pass's lines
};

/// Where the additional-asset pass found a locator, for its message.
struct Retargeted {
    std::uint32_t old_cdrm_offset = 0;
    std::uint32_t entry = 0; ///< the file-table index of its DRM
    std::uint32_t file_count = 0;
    std::uint32_t section_number = 0; ///< 1-based
};

/// Takes text a piece at a time; false stops the writer.
using TextSink = std::function<bool(std::string_view text)>;

class PatchPlan {
public:
    /// A plan never holds more rewrites than this: no game's archive needs as
    /// many, and this many take 24 MiB at most.
    static constexpr std::size_t max_rewrites = std::size_t{1} << 20;

    PatchPlan() = default;
    explicit PatchPlan(const LocatorTarget& target) : target_(target) {}

    const LocatorTarget& target() const { return target_; }

    /// The body size at `record.position` becomes `record.new_value`. Positions
    /// lie below 2^31, as every archive does.
    void rewrite_body_size(const SizeRecord& record, Voice voice = Voice::quiet);

    /// The locator gets the target's values.
    void rewrite_locator(const LocatorBefore& before, Voice voice = Voice::quiet);

    /// The additional-asset pass's locator rewrite.
    void retarget_locator(const LocatorBefore& before, const Retargeted& where);

    /// Text that comes before the next rewrite's announcement.
    void say(std::string_view text);
    void say_formatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }

    /// True once the plan holds `max_rewrites`; a rewrite asked for after that
    /// is not planned, and `overflowed` tells.
    bool full() const { return records_.size() >= max_rewrites; }
    bool overflowed() const { return overflowed_; }

    /// The rewrite of that index, in plan order.
    PlannedRewrite rewrite(std::size_t index) const;

    /// True when a rewrite sets any byte in [start, end).
    bool touches(std::int64_t start, std::int64_t end) const {
        return pages_touched(start, end) && touches_exactly(start, end);
    }

    /// Sets each byte of `bytes`, which hold [position, position + count), that
    /// a rewrite sets, to the value the last such rewrite gives it.
    void lay_over(std::int64_t position, unsigned char* bytes, std::size_t count) const {
        if (pages_touched(position, position + static_cast<std::int64_t>(count))) {
            lay_over_exactly(position, bytes, count);
        }
    }

    /// The size of the records as the patch log holds them after its header line.
    std::int64_t log_records_size(std::string_view line_break) const;

    /// The records as the patch log holds them after its header line, each
    /// started by `line_break`. False when the sink stopped.
    bool write_log_records(std::string_view line_break, const TextSink& sink) const;

    /// What the planners said and the rewrites' announcements, in order.
    /// False when the sink stopped.
    bool write_console(const TextSink& sink) const;

private:
    // `head` is the position, with the top bit set for a locator. A size
    // record holds its old and new value in `a` and `b`; a locator its three
    // old values in `a`, `b` and `c`.
    struct Record {
        std::uint32_t head = 0;
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::uint32_t c = 0;
    };
    static constexpr std::uint32_t locator_bit = 0x80000000u;
    static constexpr int page_shift = 12;

    struct Piece {
        std::string text; ///< a piece of text, when `first == last`
        std::size_t first = 0;
        std::size_t last = 0; ///< the rewrites [first, last), announced in `voice`
        Voice voice = Voice::quiet;
        std::uint32_t old_cdrm_offset = 0; ///< for Voice::retarget
        std::uint32_t file_count = 0;      ///< for Voice::retarget
    };

    static std::uint32_t position_of(const Record& record) { return record.head & ~locator_bit; }
    static std::uint32_t length_of(const Record& record) {
        return (record.head & locator_bit) != 0 ? 12 : 4;
    }
    void add(const Record& record, Voice voice, const Retargeted* where);
    void index(std::uint32_t record);
    void mark_pages(std::int64_t start, std::int64_t end);
    // Most reads lie in pages that no rewrite touches: that much is told here.
    bool pages_touched(std::int64_t start, std::int64_t end) const {
        if (records_.empty() || start >= end || start < 0) {
            return false;
        }
        const std::size_t first = static_cast<std::size_t>(start >> page_shift);
        const std::size_t last = static_cast<std::size_t>((end - 1) >> page_shift);
        for (std::size_t page = first; page <= last && page / 64 < pages_.size(); ++page) {
            if ((pages_[page / 64] >> (page % 64) & 1) != 0) {
                return true;
            }
        }
        return false;
    }
    bool touches_exactly(std::int64_t start, std::int64_t end) const;
    void lay_over_exactly(std::int64_t position, unsigned char* bytes, std::size_t count) const;
    template <typename Visit>
    void overlapping(std::int64_t start, std::int64_t end, Visit visit) const;
    void new_bytes(const Record& record, unsigned char (&bytes)[12]) const;

    LocatorTarget target_;
    std::vector<Record> records_;
    bool overflowed_ = false;
    std::vector<Piece> pieces_;
    std::vector<std::uint32_t> retargets_; ///< entry and section number of each retargeted locator

    // Which records lie where: a few recent ones unsorted, the rest in sorted
    // runs of growing size, each run by position and then plan order, without
    // the records that a later one at the same position covers whole.
    std::vector<std::uint32_t> recent_;
    std::vector<std::vector<std::uint32_t>> runs_;
    std::vector<std::uint64_t> pages_; ///< one bit per 4096 bytes that a rewrite sets
};

} // namespace cdrm
