// Judging a patch log against its archive before anything is written: what the
// reversal checks, and what an inspection reports. Reads only.
//
// Besides the bytes the records cover (see coverage.h), a patch leaves its mark
// at the end of the archive: zeros up to the block, the block, and at least
// 133,120 zeros behind it. An archive that does not end that way is not as the
// patch left it, and is never cut.
#pragma once

#include "formats/byte_source.h"
#include "patchlog/coverage.h"
#include "patchlog/patch_log.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace cdrm {

enum class LogState {
    applied,       ///< the patched size, the values the patch left, its zero fill
    interrupted,   ///< a size between the two: the append was stopped
    partly_undone, ///< the patched size with values from before the patch (a stopped run)
    undone,        ///< the original size and every old value
    changed,       ///< a covered byte holds no value the log knows; see `first_difference`
    size_mismatch, ///< a size the patch never gave the archive
    not_as_left,   ///< the zeros the append wrote hold something else; see `first_difference`
    unreadable,    ///< the archive, or the log read again, could not be read
};

struct Judgement {
    LogState state = LogState::size_mismatch;
    std::int64_t first_difference = -1;
    std::int64_t archive_size = 0;
    /// Every covered byte holds the value from before the patch (states
    /// `undone`, `partly_undone` and `applied` may have it).
    bool all_old = false;
};

/// The state in words, for messages: "applied", "partly undone", "of another size", ...
const char* log_state_words(LogState state);

/// True for the states in which the reversal writes the old values back and cuts.
bool needs_undo(LogState state);

/// True when `count` bytes of `source` from `position` can be read and are all zero.
bool holds_only_zeros(const ByteSource& source, std::int64_t position, std::int64_t count);

/// Judges the log against the archive as `archive` shows it.
Judgement judge_log(const PatchLog& log, const ByteSource& archive);

/// True when the archive is as it was before the oldest of `chain` (the logs
/// of one archive, oldest first): the size it had then, and each byte that any
/// of them covers holding the old value of the first record that covers it.
bool chain_undone(std::span<const PatchLog* const> chain, const ByteSource& archive);

/// Calls `write` with the runs of old bytes that undo the log, in position
/// order. False when the log no longer reads as it did, or `write` said false.
[[nodiscard]] bool
for_each_restore(const PatchLog& log,
                 const std::function<bool(std::int64_t, const std::string&)>& write);

/// The archive as it will be once the log is undone: its old values laid over
/// `base`, cut to its original size. A view for judging the next older log
/// before anything is written; it reads the log again as it goes.
class RestoredArchive final : public ByteSource {
public:
    RestoredArchive(const ByteSource& base, const PatchLog& log)
        : base_(base), log_(log), window_(std::size_t{1} << 16) {}
    std::int64_t size() const override { return log_.header().original_size; }
    [[nodiscard]] bool read(std::int64_t position, void* buffer, std::size_t count) const override;

private:
    const ByteSource& base_;
    const PatchLog& log_;
    mutable CoverageWindow window_;
    mutable std::int64_t window_from_ = -1;
};

} // namespace cdrm
