// The archive bytes that one or more patch logs cover, taken a window of
// positions at a time so that logs of any length cost bounded memory.
//
// A log is undone byte by byte. Each byte it covers gets back the old value of
// the first record that covers it (the value from before the patch). While a
// patch runs, a byte may hold that value or the new value of any record that
// covers it (a stop between two rewrites that overlap); once it has run, the new
// value of the last one. For several logs of one archive, oldest first, "first"
// and "last" run over all of them in that order.
#pragma once

#include "patchlog/patch_log.h"

#include <cstdint>
#include <span>
#include <vector>

namespace cdrm {

/// One position's rule, as a window gives it.
struct CoveredByte {
    std::uint32_t position = 0;
    unsigned char old_value = 0; ///< from the first record that covers the byte
    unsigned char last_new = 0;  ///< from the last one
    bool last_new_known = false; ///< false when the last one is an `archive` field
    bool any_new_unknown = false;
    std::uint32_t others_begin = 0; ///< the other records' new values, in the window
    std::uint32_t others_end = 0;
};

/// The covered bytes of `logs` (oldest first) at positions in [from, limit),
/// as many as one window holds.
class CoverageWindow {
public:
    /// Covered bytes a window holds at most while it is read; each costs 16 bytes.
    static constexpr std::size_t default_capacity = std::size_t{1} << 20;

    explicit CoverageWindow(std::size_t capacity = default_capacity) : capacity_(capacity) {}

    /// Reads the logs again and keeps the bytes from `from` on; the window ends
    /// where its capacity would run out, or at `limit`. False when a log no
    /// longer reads as it did.
    [[nodiscard]] bool load(std::span<const PatchLog* const> logs, std::int64_t from,
                            std::int64_t limit);

    /// Where the window ends: the next one starts there.
    std::int64_t end() const { return end_; }

    /// The window's positions in order, each once.
    const std::vector<CoveredByte>& bytes() const { return bytes_; }

    /// True when `value` is the new value of a record that covers `byte`; an
    /// `archive` field's new value is not logged, so any value may be one.
    bool may_be_new(const CoveredByte& byte, unsigned char value) const;

    /// Where the window was loaded from.
    std::int64_t from() const { return from_; }

private:
    std::size_t capacity_;
    std::int64_t from_ = 0;
    std::int64_t end_ = 0;
    std::vector<CoveredByte> bytes_;
    std::vector<unsigned char> others_;
};

/// For one log whose text is held and whose bytes fit in one window: that
/// window of [0, limit), worked out once and kept with the log. Null otherwise.
const CoverageWindow* whole_coverage(std::span<const PatchLog* const> logs, std::int64_t limit,
                                     std::size_t capacity);

/// Calls `visit` for each window of `logs` in [0, limit), in position order.
/// False when a log no longer reads as it did, or when `visit` returns false.
template <typename Visit>
[[nodiscard]] bool for_each_window(std::span<const PatchLog* const> logs, std::int64_t limit,
                                   Visit&& visit,
                                   std::size_t capacity = CoverageWindow::default_capacity) {
    if (const CoverageWindow* whole = whole_coverage(logs, limit, capacity)) {
        return visit(*whole);
    }
    CoverageWindow window(capacity);
    for (std::int64_t from = 0; from < limit; from = window.end()) {
        if (!window.load(logs, from, limit) || !visit(window)) {
            return false;
        }
        if (window.bytes().empty()) {
            break;
        }
    }
    return true;
}

} // namespace cdrm
