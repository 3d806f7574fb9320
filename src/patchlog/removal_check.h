// Whether one patch can be removed alone while the newer ones stay: decided
// from the logs and the archive before anything is written, for the tool and
// for the inspector's forecast alike.
//
// Removing patch N writes back the old values of the fields N's log covers and
// leaves N's block and fills in the archive, unused, until every newer patch
// of that archive is undone; the reversal then cuts them with N. That is exact
// only when no newer patch of the archive depends on N: none may cover a byte
// N covers, write inside N's appended region, have found a locator pointing
// into that region (in N's archive or in one that shares its archive value),
// or have retargeted locators by an old block that N retargeted too (the
// planner finds locators by their old block, and a log records writes, not
// reads). Every newer log must be read whole to tell.
#pragma once

#include "patchlog/known_log.h"
#include "patchlog/reversal_walk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cdrm {

struct RemovalCheck {
    enum class Verdict {
        newest,          ///< no newer log of its archive: it is undone as the reversal does
        remove,          ///< its old values go back, its block stays until the newer are undone
        finish,          ///< a removal that stopped: the rest of its old values go back
        already_removed, ///< it was removed: nothing is left to do
        refused,
    };
    Verdict verdict = Verdict::refused;
    std::string code;                     ///< a refusal's code (docs/json.md)
    int blocking = -1;                    ///< the log that stands in the way, when one does
    std::optional<std::int64_t> position; ///< where in the archive, when it is one byte
    std::string why;                      ///< a refusal in words, without a full stop
    std::vector<int> newer;               ///< the newer logs of its archive, lowest first
};

/// From the logs alone: whether log `index` is the newest of its archive, or
/// which newer logs there are; refused when a newer log cannot be read whole
/// (its archive, or what it did, is unknown), and for a patch made in another
/// game folder than `game_dir` (whose Tools is `tools`). A log whose own
/// archive is unknown counts as the newest: the reversal's walk tells what is wrong.
RemovalCheck classify_removal(const std::string& game_dir, const std::string& tools,
                              const std::vector<KnownLog>& logs, int index);

/// Completes a check that `classify_removal` left at `remove`, with the steps
/// of a forecast walk over the log's archive down to `index` (the newer logs
/// undone in views, so the log is judged as the reversal would judge it).
void check_removal(RemovalCheck& check, const std::vector<KnownLog>& logs, int index,
                   const std::vector<WalkStep>& steps, ReadMedium& medium);

/// What to do instead, for a refusal's code, as the end of a sentence:
/// `undo_command` is the command that undoes down to the log.
std::string removal_advice(const RemovalCheck& check, const std::string& undo_command);

/// What a removal of the log `log_path` did to `archive_path`, keeping the
/// newer logs `newer`: the line it ends with. With `forecast`, what it would
/// do, without the leading "Done: " and the line break.
std::string removal_words(const std::string& log_path, const std::string& archive_path,
                          const LogHeader& header, const std::vector<int>& newer, bool forecast);

/// What a removal says of a log it removed already: the line it ends with, or
/// (`forecast`) the words without the line break.
std::string already_removed_words(const std::string& log_path, const std::string& archive_path,
                                  const std::vector<int>& newer, bool forecast);

} // namespace cdrm
