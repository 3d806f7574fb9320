// `cdrm_inspect logs`: every patch log under a game folder's Tools, judged by
// the reversal's own walk over views of the archives, and what a reversal run
// now would do with each.
#pragma once

#include "inspect/report.h"
#include "patchlog/leftovers.h"
#include "patchlog/log_format.h"
#include "patchlog/receipt.h"
#include "patchlog/reversal_walk.h"
#include "support/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cdrm::inspect {

enum class LogRowState {
    applied,
    interrupted,
    partly_undone,
    undone,
    changed,
    damaged,
    blocked, ///< the reversal cannot work on its archive
    empty,
    missing,
    removed, ///< removed alone: its old values are back, its block waits for the newer logs
};

const char* row_state_name(LogRowState state);

/// What a reversal run now would do with a log.
enum class LogAction {
    restore_and_delete,
    remove, ///< nothing to write: the log is deleted
    restore_and_keep,
    keep,
    none, ///< a missing log
    // What the commands that `logs` forecasts besides the reversal do:
    mark_removed, ///< write its old values back and record the removal; the log stays
    forget,       ///< move the log and its receipt to Tools/forgotten
    leave,        ///< not touched by the command
};

const char* action_words(LogAction action);
const char* action_code(LogAction action);

/// What a log's receipt says the patch was, when the log has a receipt.
struct ReceiptInfo {
    Receipt receipt;         ///< every member, as read
    bool log_matches = true; ///< false when the log's text is not what the receipt records
};

struct LogRow {
    int index = 0;
    int last_index = 0; ///< for a run of missing logs
    std::string file_name;
    std::optional<LogHeader> header;      ///< when its header line could be read
    std::optional<std::uint64_t> records; ///< when the whole log could be read
    LogRowState state = LogRowState::damaged;
    std::string archive_path;             ///< as the reversal opens it, once the walk got that far
    std::optional<std::int64_t> position; ///< the first byte at fault
    std::optional<std::int64_t> archive_size; ///< a size that is not the log's
    std::optional<int> line;                  ///< the line at fault, when one is
    std::string detail;                       ///< what is wrong, for the states that keep a log
    /// A code for what is wrong with the log or keeps it (docs/json.md); empty when nothing is.
    std::string reason;
    LogAction action = LogAction::none;
    bool stops_reversal = false; ///< the reversal ends its walk here
    std::optional<ReceiptInfo> receipt;
    /// The command, run in the game folder, that undoes the logs from the
    /// newest down to this one: the program first. Empty for a missing log.
    std::vector<std::string> undo_down_to;
    /// The command that removes this patch alone, keeping the newer ones, and
    /// the one that forgets its log; each empty unless it would go through
    /// (and, for a removal, have something left to do).
    std::vector<std::string> remove_only;
    std::vector<std::string> forget;
    std::string forget_why; ///< why the log may be forgotten, when it may
    /// For a removed patch: the newer logs of its archive in Tools, which its
    /// block waits for, and that block with its fills (offset, size).
    std::vector<std::string> waits_for;
    std::optional<std::pair<std::int64_t, std::int64_t>> unused_region;
    /// What to do about a log a reversal would keep, in the tool's words; empty
    /// when there is nothing to do.
    std::string next;
};

/// A command besides the full reversal that `logs` is asked to forecast.
struct ForecastRequest {
    enum class Kind { down_to, only, forget };
    Kind kind = Kind::down_to;
    std::string log; ///< the log's name as given
};

/// What that command would do, judged with the tool's own walk and checks.
struct CommandForecast {
    ForecastRequest request;
    std::vector<std::string> command; ///< to be run in the game folder
    bool goes_through = false;
    std::string code;                               ///< why it would be refused (docs/json.md)
    std::string blocking;                           ///< the log that stands in the way, if one does
    std::optional<std::int64_t> position;           ///< where in the archive, when that is one byte
    std::string message;                            ///< the refusal or the outcome in words
    std::vector<std::pair<int, LogAction>> actions; ///< by index; a log left out is left
};

struct LogsReport {
    std::string game_dir; ///< as given, for the paths the reversal would open
    std::string tools;    ///< the Tools folder as shown
    bool tools_found = false;
    std::string tools_unwritable;       ///< why Tools cannot be written, when it cannot
    std::vector<std::string> leftovers; ///< what a reversal would remove, holding no undo
    std::vector<LeftoverVerdict> leftover_verdicts; ///< each of the tool's names beside the logs
    std::string leftovers_undecided; ///< why a reversal would stop before any log, when it would
    std::string no_tools_pointer;    ///< without Tools: where the game folder likely is
    bool tools_held = false;         ///< another run of the tool works in Tools now
    bool archive_held = false;       ///< another run works on an archive of a log now
    std::vector<LogRow> rows;        ///< in index order
    std::optional<CommandForecast> forecast; ///< when one was asked for
};

/// What a reversal run in the game folder would do with the logs as they are.
struct ReversalForecast {
    bool restores_everything = false;
    std::vector<std::string> kept;        ///< "name (state)", newest first
    std::vector<std::string> kept_logs;   ///< the same logs by name alone
    std::optional<std::string> stops_at;  ///< the log at which the walk ends
    std::vector<std::string> not_reached; ///< older than `stops_at`
    std::string command;                  ///< as typed in the current folder
};

/// The row a step of the reversal's walk gives, the commands aside.
LogRow row_of_step(const WalkStep& step);

/// Reads and judges every log. Stops only when the game folder or its Tools
/// folder cannot be read; a log or archive that cannot be read is a row.
Staged<LogsReport> inspect_logs(const std::string& game_dir,
                                const std::optional<ForecastRequest>& request = std::nullopt);

ReversalForecast forecast_reversal(const LogsReport& report);
[[nodiscard]] ExitStatus logs_status(const LogsReport& report);
std::string logs_text(const LogsReport& report);
Json logs_json(const LogsReport& report);

} // namespace cdrm::inspect
