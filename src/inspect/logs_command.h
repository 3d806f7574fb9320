// `cdrm_inspect logs`: every patch log under a game folder's Tools, judged the
// way the reversal judges it, and what a reversal run now would leave behind.
#pragma once

#include "inspect/report.h"
#include "patchlog/log_format.h"
#include "support/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cdrm::inspect {

enum class LogRowState { applied, partly_undone, undone, changed, damaged, unreachable };

const char* row_state_name(LogRowState state);

struct LogRow {
    int index = 0;
    std::string file_name;
    std::optional<LogHeader> header;    ///< when its header line could be read
    std::optional<std::size_t> records; ///< when the whole log could be read
    LogRowState state = LogRowState::damaged;
    std::optional<std::int64_t> position;     ///< changed: the first byte holding neither value
    std::optional<std::int64_t> archive_size; ///< changed: a size outside the header's two
    std::optional<int> line;                  ///< damaged: the line at fault, when one is
    std::string detail;          ///< what is wrong, for changed, damaged and unreachable
    bool stops_reversal = false; ///< the reversal ends its walk here, before the older logs
};

struct LogsReport {
    std::string game_dir; ///< as given, for the paths the reversal would open
    std::string tools;    ///< the Tools folder as shown
    bool tools_found = false;
    std::vector<LogRow> rows; ///< in index order
};

/// What a reversal run in the game folder would do with the logs as they are.
struct ReversalForecast {
    bool restores_everything = false;
    std::vector<std::string> kept;        ///< "name (state)", newest first
    std::optional<std::string> stops_at;  ///< the log at which the walk ends
    std::vector<std::string> not_reached; ///< older than `stops_at`
    std::vector<std::string> unreachable;
    std::string command; ///< to be run in the game folder
};

/// Reads and judges every log. Stops only when the game folder or its Tools
/// folder cannot be read; a log or archive that cannot be read is a row.
Staged<LogsReport> inspect_logs(const std::string& game_dir);

ReversalForecast forecast_reversal(const LogsReport& report);
[[nodiscard]] ExitStatus logs_status(const LogsReport& report);
std::string logs_text(const LogsReport& report);
Json logs_json(const LogsReport& report);

} // namespace cdrm::inspect
