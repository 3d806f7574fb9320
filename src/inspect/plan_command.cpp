#include "inspect/plan_command.h"

#include "inject/append.h"
#include "inject/block_preparation.h"
#include "inject/patch_driver.h"
#include "inject/patch_log_file.h"
#include "platform/directory_listing.h"
#include "platform/files.h"
#include "support/console.h"
#include "support/text.h"

namespace cdrm::inspect {
namespace {

// The patch makes its log under Tools only after every other check, and says
// so when it cannot. Reading the temporary name it would create gives the
// system's own words for why the creation would fail.
Outcome tools_take_a_log(const std::string& tiger_file_dir) {
    const std::string tools = tiger_file_dir + "/Tools";
    const platform::Result<std::vector<std::string>> folder = platform::directory_entries(tools);
    if (folder.ok() || (folder.status.problem() != platform::Problem::not_found &&
                        folder.status.problem() != platform::Problem::not_regular)) {
        return Outcome::success();
    }
    const platform::Result<platform::File> probe =
        platform::open_regular(tools + "/tiger_patch.log.partial", platform::Access::read);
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
    report.proposal = std::move(*proposal.value);
    const Outcome tools = tools_take_a_log(report.arguments.tiger_file_dir);
    if (!tools.ok()) {
        refuse(report, tools);
        return;
    }
    report.log_path = choose_patch_log_path(report.arguments.tiger_file_dir);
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
    report.console = said;
    return Staged<PlanReport>::done(std::move(report));
}

namespace {

ExitStatus plan_status(const PlanReport& report) {
    return report.refused ? ExitStatus::problem_found : ExitStatus::all_well;
}

void pass_on(const Output& out, const std::function<bool(const TextSink&)>& write) {
    (void)write([&](std::string_view text) {
        out(text);
        return true;
    });
}

} // namespace

ExitStatus plan_text(const PlanReport& report, const Output& out) {
    if (report.refused) {
        out("The patch would stop, changing nothing, and say:\n");
        out(report.message);
        if (report.message.empty() || report.message.back() != '\n') {
            out("\n");
        }
    } else {
        const PatchProposal& proposal = *report.proposal;
        const AppendLayout& layout = proposal.layout;
        out("Patch log: " + report.log_path + "\n");
        out(formatted("Log text, %lld bytes:\n",
                      static_cast<long long>(proposal.log_size(platform::text_line_break()))));
        // Standard output turns "\n" into the system's line break, so the log's
        // lines go out with "\n" to arrive as they are in the file.
        pass_on(out, [&](const TextSink& sink) { return proposal.write_log_text("\n", sink); });
        out("\n");
        out(formatted(
            "Archive %s: grows from %lld to %lld bytes; the block of %lld bytes goes at %s\n",
            report.arguments.archive_path.c_str(), static_cast<long long>(layout.original_size),
            static_cast<long long>(layout.patched_size), static_cast<long long>(layout.block_size),
            hex8(static_cast<std::uint32_t>(layout.cdrm_offset)).c_str()));
    }
    if (!report.cleanup_problem.empty()) {
        out(report.cleanup_problem + "\n");
    }
    return plan_status(report);
}

ExitStatus plan_json(const PlanReport& report, const Output& out) {
    const bool planned = !report.refused;
    const PatchProposal* proposal = planned ? &*report.proposal : nullptr;
    JsonObjectWriter document(out);
    document.field("refused", report.refused);
    document.field("message", planned ? Json(nullptr) : Json(report.message));
    document.field("log_file", planned ? Json(report.log_path) : Json(nullptr));
    if (planned) {
        document.string_field("log_text", [&](const Output& piece) {
            pass_on(piece, [&](const TextSink& sink) {
                return proposal->write_log_text(platform::text_line_break(), sink);
            });
        });
    } else {
        document.field("log_text", nullptr);
    }
    document.field("archive", report.arguments.archive_path);
    document.field("size_before", planned ? Json(proposal->layout.original_size) : Json(nullptr));
    document.field("size_after", planned ? Json(proposal->layout.patched_size) : Json(nullptr));
    document.field("block_offset", planned ? Json(proposal->layout.cdrm_offset) : Json(nullptr));
    document.field("block_size", planned ? Json(proposal->layout.block_size) : Json(nullptr));
    document.string_field("console", [&](const Output& piece) {
        piece(report.console);
        if (report.proposal) {
            pass_on(piece, [&](const TextSink& sink) {
                return report.proposal->plan.write_console(sink);
            });
        }
    });
    document.field("cleanup_problem",
                   report.cleanup_problem.empty() ? Json(nullptr) : Json(report.cleanup_problem));
    document.finish();
    return plan_status(report);
}

} // namespace cdrm::inspect
