// What the commands besides the full reversal would do, judged with the tool's
// own walk and checks over views of the files: undo down to a log, remove one
// patch alone, forget one log. Offered per row where they would go through,
// and forecast whole for one command that `logs` is asked about.
#pragma once

#include "inspect/logs_command.h"
#include "patchlog/known_log.h"
#include "patchlog/leftovers.h"
#include "patchlog/reversal_walk.h"
#include "patchlog/walk_forecast.h"

#include <functional>
#include <string>
#include <vector>

namespace cdrm::inspect {

/// What the forecasts share with the full reversal's walk that `logs` made.
struct ForecastInputs {
    std::string game_dir;
    std::string tools;
    const LeftoverPlan* leftovers = nullptr;
    const std::vector<KnownLog>* logs = nullptr;
    const std::vector<WalkStep>* steps = nullptr; ///< the full walk's, newest first
    platform::Status tools_writable;
    /// A fresh medium for another walk over the files as they are, tidied as
    /// the reversal would tidy them.
    std::function<std::unique_ptr<ForecastMedium>()> new_medium;
    /// The archive as it is now, for the forget's look at the values.
    std::function<const ByteSource*(const std::string& path)> archive_now;
};

/// Sets each row's `remove_only`, `forget` and, for removed patches, what
/// they wait for.
void offer_commands(LogsReport& report, const ForecastInputs& inputs);

/// What the command `request` names would do now.
CommandForecast forecast_command(const LogsReport& report, const ForecastInputs& inputs,
                                 const ForecastRequest& request);

} // namespace cdrm::inspect
