#include "inspect/plan_command.h"

#include "inject/append.h"
#include "inject/block_preparation.h"
#include "inject/patch_driver.h"
#include "inject/patch_log_file.h"
#include "platform/directory_listing.h"
#include "platform/files.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/text.h"

namespace cdrm::inspect {
namespace {

// The patch locks Tools as soon as the archive opened, and stops there when Tools
// is no folder that could hold its log. Reading the temporary name it would
// create gives the system's own words for why.
Outcome tools_take_a_log(const std::string& tiger_file_dir) {
    const std::string tools = tools_folder_of(tiger_file_dir);
    const platform::Result<std::vector<std::string>> folder = platform::directory_entries(tools);
    if (folder.ok() || (folder.status.problem() != platform::Problem::not_found &&
                        folder.status.problem() != platform::Problem::not_regular)) {
        return Outcome::success();
    }
    const platform::Result<platform::File> probe =
        platform::open_regular(join_path(tools, "tiger_patch.log.partial"), platform::Access::read);
    const std::string reason = probe.ok() ? folder.status.reason() : probe.status.reason();
    return Outcome::stop(formatted("\nLog file could not be created\n%s: %s\n",
                                   choose_patch_log_path(tiger_file_dir).c_str(), reason.c_str()));
}

void refuse(PlanReport& report, const Outcome& outcome) {
    report.refused = true;
    report.message = outcome.message();
}

// The stages from the block on, with the name file's work copy in `work_folder`.
// Every file they open is closed, and the work copy removed, before it returns.
void plan_from_block(PlanReport& report, DriverProduct& driver, const std::string& work_folder) {
    if (driver.archive) {
        const Outcome tools = tools_take_a_log(report.arguments.tiger_file_dir);
        if (!tools.ok()) {
            refuse(report, tools);
            return;
        }
    }
    Staged<PreparedBlock> block = prepare_compressed_block(report.arguments, driver, work_folder);
    if (!block.ok()) {
        refuse(report, block.outcome);
        return;
    }
    Staged<PatchProposal> proposal = propose_patch(report.arguments, driver, *block.value);
    if (!proposal.ok()) {
        refuse(report, proposal.outcome);
        return;
    }
    // Windows removes no file that is open, and the block may be the work copy.
    proposal.value->block_file.close();
    report.log_text = proposal.value->log_text;
    report.layout = proposal.value->layout;
    report.console += proposal.value->plan.console;
    report.log_path = choose_patch_log_path(report.arguments.tiger_file_dir);
}

std::string with_console_line_breaks(const std::string& text) {
    // Standard output turns "\n" into the system's line break, so the log's own
    // line breaks go out as "\n" to arrive as they are in the file.
    const std::string_view line_break = platform::text_line_break();
    if (line_break == "\n") {
        return text;
    }
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, line_break.size(), line_break) == 0) {
            result += '\n';
            at += line_break.size();
        } else {
            result += text[at++];
        }
    }
    return result;
}

} // namespace

Staged<PlanReport> plan_patch(const PatchArguments& arguments) {
    PlanReport report;
    report.arguments = arguments;
    std::string said;
    {
        const ConsoleCapture capture(said);
        Staged<DriverProduct> driver = run_patch_driver(arguments, /*read_only=*/true);
        if (!driver.ok()) {
            refuse(report, driver.outcome);
        } else {
            // A name file's work copy goes here rather than beside the tool.
            const platform::Result<std::string> work_folder = platform::create_private_directory();
            if (!work_folder.ok()) {
                return Staged<PlanReport>::stopped(
                    formatted("Cannot make a private temporary folder for the dry run (%s)\n",
                              work_folder.status.reason().c_str()));
            }
            plan_from_block(report, *driver.value, *work_folder.value);
            const platform::Status removed = platform::remove_directory(*work_folder.value);
            if (!removed.ok()) {
                report.cleanup_problem =
                    formatted("The dry run's temporary folder %s could not be removed (%s)",
                              work_folder.value->c_str(), removed.reason().c_str());
            }
        }
    }
    report.console = said + report.console;
    return Staged<PlanReport>::done(std::move(report));
}

ExitStatus plan_status(const PlanReport& report) {
    return report.refused ? ExitStatus::problem_found : ExitStatus::all_well;
}

std::string plan_text(const PlanReport& report) {
    std::string text;
    if (report.refused) {
        text = "The patch would stop, changing nothing, and say:\n" + report.message;
        if (text.back() != '\n') {
            text += '\n';
        }
    } else {
        const AppendLayout& layout = report.layout;
        text = "Patch log: " + report.log_path + "\n";
        text +=
            formatted("Log text, %lld bytes:\n", static_cast<long long>(report.log_text.size()));
        text += with_console_line_breaks(report.log_text) + "\n";
        text += formatted(
            "Archive %s: grows from %lld to %lld bytes; the block of %lld bytes "
            "goes at %s\n",
            report.arguments.archive_path.c_str(), static_cast<long long>(layout.original_size),
            static_cast<long long>(layout.patched_size), static_cast<long long>(layout.block_size),
            hex8(static_cast<std::uint32_t>(layout.cdrm_offset)).c_str());
    }
    if (!report.cleanup_problem.empty()) {
        text += report.cleanup_problem + "\n";
    }
    return text;
}

Json plan_json(const PlanReport& report) {
    const bool planned = !report.refused;
    const AppendLayout& layout = report.layout;
    Json document;
    document["refused"] = report.refused;
    document["message"] = planned ? Json(nullptr) : Json(report.message);
    document["log_file"] = planned ? Json(report.log_path) : Json(nullptr);
    document["log_text"] = planned ? Json(report.log_text) : Json(nullptr);
    document["archive"] = report.arguments.archive_path;
    document["size_before"] = planned ? Json(layout.original_size) : Json(nullptr);
    document["size_after"] = planned ? Json(layout.patched_size) : Json(nullptr);
    document["block_offset"] = planned ? Json(layout.cdrm_offset) : Json(nullptr);
    document["block_size"] = planned ? Json(layout.block_size) : Json(nullptr);
    document["console"] = report.console;
    document["cleanup_problem"] =
        report.cleanup_problem.empty() ? Json(nullptr) : Json(report.cleanup_problem);
    return document;
}

} // namespace cdrm::inspect
