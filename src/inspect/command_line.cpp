/*
 * Turns the arguments of cdrm_inspect into one subcommand's run and an exit status. CLI11 fills
 * the shared Choices while parsing; run_inspect then hands them to the subcommand that was named
 * and passes the staged result to finish or finish_streamed, which print it. Parse failures and
 * staged failures end with the same usage or I/O status. Output is flushed before the return on
 * the paths that print a report or a JSON error.
 */
#include "inspect/command_line.h"

#include "inspect/advice.h"
#include "inspect/archive_command.h"
#include "inspect/drm_command.h"
#include "inspect/logs_command.h"
#include "inspect/plan_command.h"
#include "inspect/report.h"
#include "support/console.h"
#include "support/run_together.h"
#include "support/version.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace cdrm::inspect {
namespace {

const std::string version_text = std::string("cdrm_inspect ") + tool_version;

// CLI11 keeps references to these fields and writes to them during the parse, so the object must
// outlive it. The file field serves both drm and archive, as only one subcommand can be named per
// run.
struct Choices {
    bool json = false;
    std::string down_to;
    std::string only;
    std::string forget;
    std::string game_dir = ".";
    std::string file;
    PatchArguments patch;
};

// Every subcommand answers to --json, --help and --version.
CLI::App* add_command(CLI::App& app, const std::string& name, const std::string& description,
                      Choices& choices) {
    CLI::App* command = app.add_subcommand(name, description);
    command->add_flag("--json", choices.json, "Print one JSON document instead of text");
    command->set_version_flag("--version", version_text);
    return command;
}

// A quoted folder that ends in a backslash glues the arguments after it onto it.
std::string hint_for(const std::vector<std::string>& arguments) {
    // The first argument is the invocation name and is left out. The size test also keeps begin()
    // + 1 from being formed on an empty list.
    return arguments.size() < 2 ? std::string()
                                : run_together_hint({arguments.begin() + 1, arguments.end()});
}

// In JSON mode the error goes out through say_text like a report would, so a reader of the JSON
// gets a document either way.
[[nodiscard]] int report_error(const std::string& message, bool json) {
    if (json) {
        say_text(json_text(error_document("input", message)));
    } else {
        say_error_text(message);
    }
    return static_cast<int>(ExitStatus::usage_or_io_error);
}

// Whether --json was asked for, read from the arguments themselves, as a
// command line that does not parse sets no flag.
bool json_requested(const std::vector<std::string>& arguments) {
    // Starts after the invocation name and stops at "--", behind which everything is a plain
    // value: "plan -- --json" does not ask for JSON.
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
        if (arguments[i] == "--json") {
            return true;
        }
    }
    return false;
}

// Prints a subcommand's report as text or JSON and returns its exit status.
template <typename Report>
[[nodiscard]] int finish(const Staged<Report>& staged, bool json,
                         std::string (*text)(const Report&), Json (*document)(const Report&),
                         ExitStatus (*status)(const Report&)) {
    // The value may be read only once the outcome is ok; the text, document and status functions
    // all rely on that.
    if (!staged.ok()) {
        return report_error(staged.outcome.message(), json);
    }
    say_text(json ? json_text(document(*staged.value)) : text(*staged.value));
    return static_cast<int>(status(*staged.value));
}

// The same for a subcommand whose report is written as it is read.
template <typename Report>
[[nodiscard]] int finish_streamed(const Staged<Report>& staged, bool json,
                                  ExitStatus (*text)(const Report&, const Output&),
                                  ExitStatus (*document)(const Report&, const Output&)) {
    if (!staged.ok()) {
        return report_error(staged.outcome.message(), json);
    }
    const Output out = [](std::string_view piece) { say_text(piece); };
    // The status comes from the writer itself, because a problem may turn up only while the rows
    // are being read, after some of them have been written.
    return static_cast<int>((json ? document : text)(*staged.value, out));
}

} // namespace

int run_inspect(const std::vector<std::string>& arguments) {
    CLI::App app("Shows what the patch logs of a game folder record and what a reversal would "
                 "do with them, what a patch would do, and what a DRM or an archive holds. It "
                 "only reads: nothing is created, changed or deleted.\n"
                 "Exit status: 0 all is well, 1 a check found a problem, 2 a usage or I/O error, 4 "
                 "another run of the tool is working on the game (look again once it has "
                 "finished), 5 an internal error.",
                 "cdrm_inspect");
    app.set_version_flag("--version", version_text);
    app.require_subcommand(1);
    Choices choices;

    CLI::App* logs = add_command(
        app, "logs", "Judge every patch log in GAME_DIR/Tools as the reversal would", choices);
    const CLI::Option* game_dir = logs->add_option(
        "GAME_DIR", choices.game_dir,
        "The game folder (default: this folder, or the one above it when this is its Tools "
        "folder, or when its Tools holds the patch logs and this folder has none)");
    CLI::Option* down_to = logs->add_option(
        "--down-to", choices.down_to,
        "Forecast the undo of the logs from the newest down to and including this one");
    CLI::Option* only =
        logs->add_option("--only", choices.only,
                         "Forecast the removal of this log's patch alone, keeping the "
                         "newer ones");
    CLI::Option* forget = logs->add_option(
        "--forget", choices.forget,
        "Forecast moving this log to Tools/forgotten (for a patch a game update replaced)");
    // The two lines cover all three pairs, and CLI11 applies an exclusion in both directions. At
    // most one of the options is therefore set after a parse, and the order in which they are
    // tested below does not matter.
    down_to->excludes(only)->excludes(forget);
    only->excludes(forget);

    CLI::App* plan = add_command(
        app, "plan",
        "Dry run of patch mode with the same arguments: the log it would write and how the "
        "archive would grow, or why it would refuse (an argument that begins with '-' goes "
        "after --)",
        choices);
    PatchArguments& patch = choices.patch;
    // These are positional, so the order of the calls is the order on the command line. Only the
    // last one may be left out.
    plan->add_option("tiger_file_dir", patch.tiger_file_dir, "The game folder")->required();
    plan->add_option("drm_file_path", patch.drm_file_path, "The DRM that describes the section")
        ->required();
    plan->add_option("section_no", patch.section_no, "The section's 1-based number")->required();
    plan->add_option("asset_file_path", patch.asset_file_path, "The new resource, or a name file")
        ->required();
    plan->add_option("cdrm_file_path", patch.cdrm_file_path, "The compressed block")->required();
    plan->add_option("archive_path", patch.archive_path, "The archive to extend")->required();
    plan->add_option("additional", patch.additional_assets,
                     "Non-zero: also retarget other locators of the old block");

    CLI::App* drm = add_command(app, "drm", "Show a DRM's header and sections", choices);
    drm->add_option("FILE", choices.file, "The DRM")->required();

    CLI::App* archive = add_command(app, "archive", "Show a tiger archive's file table", choices);
    archive->add_option("FILE", choices.file, "The archive")->required();

    // CLI11 takes the arguments last first, without the invocation name.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    // After the reversal the invocation name is the last element. The test guards pop_back against
    // an empty list.
    if (!reversed.empty()) {
        reversed.pop_back();
    }
    // Windows programs answer "/?" with their help.
    std::replace(reversed.begin(), reversed.end(), std::string("/?"), std::string("--help"));
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports a request for help or the version as an exception too, with exit code 0.
        // Those go on to be printed as text even when --json was given.
        if (error.get_exit_code() != 0 && json_requested(arguments)) {
            say_text(json_text(error_document("usage", error.what())));
            // This return does not reach the flush at the end of the function.
            std::fflush(stdout);
            return static_cast<int>(ExitStatus::usage_or_io_error);
        }
        // CLI11 writes to the streams it is given; the console gets their text whole.
        std::ostringstream out;
        std::ostringstream err;
        // Fills the two streams and returns CLI11's own code. Only zero is passed on; other codes
        // are replaced by the usage status, so that they cannot be mistaken for the statuses
        // listed in the help.
        const int status = app.exit(error, out, err);
        say_text(out.str());
        if (status == 0) {
            return 0;
        }
        say_error_text(err.str() + nothing_changed + ".\n" + hint_for(arguments));
        return static_cast<int>(ExitStatus::usage_or_io_error);
    }

    int status = static_cast<int>(ExitStatus::usage_or_io_error);
    if (logs->parsed()) {
        // The count tells an omitted folder from one typed as ".", which the default value alone
        // could not. A bare "logs" searches for the game folder, while "logs ." takes the current
        // one as it is.
        if (game_dir->count() == 0) {
            choices.game_dir = default_game_folder();
        }
        std::optional<ForecastRequest> request;
        // Counts are tested rather than the strings, so an option given with an empty value is
        // still a request and gets its refusal. Without any of the three the request stays empty.
        if (down_to->count() > 0) {
            request = ForecastRequest{ForecastRequest::Kind::down_to, choices.down_to};
        } else if (only->count() > 0) {
            request = ForecastRequest{ForecastRequest::Kind::only, choices.only};
        } else if (forget->count() > 0) {
            request = ForecastRequest{ForecastRequest::Kind::forget, choices.forget};
        }
        status = finish(inspect_logs(choices.game_dir, request), choices.json, logs_text, logs_json,
                        logs_status);
    } else if (plan->parsed()) {
        // Covers both an argument left out and one passed as an empty string.
        if (patch.additional_assets.empty()) {
            patch.additional_assets = "0";
        }
        status = finish_streamed(plan_patch(patch), choices.json, plan_text, plan_json);
    } else if (drm->parsed()) {
        status = finish_streamed(inspect_drm(choices.file), choices.json, drm_text, drm_json);
    } else if (archive->parsed()) {
        status = finish_streamed(inspect_archive(choices.file), choices.json, archive_text,
                                 archive_json);
    }
    // The hint follows the report for a found problem as well as for an error, since a glued
    // argument may have led to either.
    if (status != static_cast<int>(ExitStatus::all_well)) {
        say_error_text(hint_for(arguments));
    }
    std::fflush(stdout);
    return status;
}

} // namespace cdrm::inspect
