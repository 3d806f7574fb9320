// What else lies in Tools beside the logs, and what a run that holds the lock
// on Tools may do with it: the one place that decides which of those files
// hold no undo (and may go), which hold one (and are moved into place), and
// which are not the tool's (and stay). The patch and the reversal carry the
// decision out; the inspector forecasts it and walks the logs as they will be.
//
// A half-made log normally holds nothing: its patch changes the archive only
// once the log has its name and that name is on disk. On a drive whose folder
// sync does nothing, a power cut can keep the archive's writes and lose the
// move that named the log: the whole log is then still under its temporary
// name, and its archive shows the patch. That log is recovered, never deleted.
#pragma once

#include "patchlog/log_folder.h"
#include "patchlog/reversal_walk.h"
#include "support/outcome.h"

#include <string>
#include <vector>

namespace cdrm {

struct LeftoverVerdict {
    enum class Kind {
        recovered, ///< the log (or receipt) of a patch its archive shows: moved to `as`
        removed,   ///< holds no undo: removed
        foreign,   ///< not the tool's, or not this game folder's: left alone
    };
    std::string name; ///< in Tools
    Kind kind = Kind::removed;
    std::string why;           ///< in words, for messages and reports
    std::string code;          ///< the same as a code (docs/json.md)
    std::string as;            ///< the name it takes, when recovered
    bool with_receipt = false; ///< a recovered log: its receipt is beside it then
};

struct LeftoverPlan {
    std::vector<LeftoverVerdict> verdicts; ///< in name order
    /// Set when a file could not be judged: no run may go on, and this says
    /// why and what to do, without a line break.
    std::string undecidable;
    /// The folder as it will be once the plan is carried out.
    LogFolder after;
    /// The moves that recover a log, receipt first: {from, to}, names in Tools.
    std::vector<std::pair<std::string, std::string>> moves;

    /// The name in Tools that holds now what `name` holds once the plan is carried out.
    std::string now_named(const std::string& name) const;
    bool anything_to_do() const;
};

/// Judges what `folder` (the listing of `tools`) holds beside its logs, with
/// the archives in `game_dir` (a full path) and receipts judged for that folder.
LeftoverPlan judge_leftovers(const std::string& game_dir, const std::string& tools,
                             const LogFolder& folder, ReadMedium& medium);

/// Carries the plan out in `tools` under the caller's lock on it: the moves,
/// the removals, and a sync of the folder. `said` gets what a run tells of it
/// (`tools_shown` as the messages name Tools). It stops, having moved nothing
/// back out of place, when a move fails.
Outcome carry_out_leftovers(const LeftoverPlan& plan, const std::string& tools,
                            const std::string& tools_shown, std::string& said);

} // namespace cdrm
