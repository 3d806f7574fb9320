// `cdrm_inspect plan`: the dry run of patch mode. The patch's own stages plan
// it up to the point where the patch would write; nothing is written.
#pragma once

#include "formats/tiger.h"
#include "inject/append.h"
#include "inject/patch_inputs.h"
#include "inject/patch_plan.h"
#include "inspect/report.h"
#include "support/outcome.h"

#include <optional>
#include <string>
#include <vector>

namespace cdrm::inspect {

struct PlanReport {
    PatchArguments arguments;
    bool refused = false;
    std::string message; ///< refused: what the patch would say as it stops
    std::string code;    ///< refused: the refusal's code (docs/json.md)
    std::string console; ///< what the stages said on the way, before the planners' own words
    /// What another run of the tool holds now (the Tools folder or the archive,
    /// as shown); empty when none does.
    std::string held_by_a_run;
    std::string log_path;
    std::optional<PatchProposal> proposal; ///< when it goes through; its block file closed
    std::string cleanup_problem;           ///< the dry run's own temporary folder was left behind
};

/// Runs the patch's stages without writing. Stops only when the dry run
/// itself cannot work (its private temporary folder cannot be made); a patch
/// that would refuse is a report with `refused` set.
Staged<PlanReport> plan_patch(const PatchArguments& arguments);

/// Write the report, the log's text and the console a piece at a time, and
/// return the exit status.
ExitStatus plan_text(const PlanReport& report, const Output& out);
ExitStatus plan_json(const PlanReport& report, const Output& out);

} // namespace cdrm::inspect
