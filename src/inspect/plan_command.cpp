/*
 * Works out what a patch run would do, and reports either a refusal with a code or a complete
 * proposal. The patch's own stages are run with the driver in read-only mode: the driver, the
 * checks on Tools, the block, the proposal, then the place for the log. The first stage that stops
 * fills in the refusal and ends the walk. What the stages print is captured, and paths in the
 * private work folder are rewritten to the tool's own folder. The text and JSON writers read the
 * finished report and return the exit status derived from it; the proposal is there only when
 * nothing was refused.
 */
#include "inspect/plan_command.h"

#include "inject/append.h"
#include "inject/block_preparation.h"
#include "inject/patch_driver.h"
#include "inject/patch_log_file.h"
#include "platform/directory_listing.h"
#include "platform/files.h"
#include "support/another_run.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/text.h"

#include <string_view>

namespace cdrm::inspect {
namespace {

// The patch locks Tools as soon as the archive opened, and stops there when Tools
// is no folder that could hold its log. Reading the temporary name it would
// create gives the system's own words for why.
Outcome tools_take_a_log(const std::string& tiger_file_dir) {
    const std::string tools = tools_folder_of(tiger_file_dir);
    const platform::Result<std::vector<std::string>> folder = platform::directory_entries(tools);
    // Only a Tools that is absent or no folder goes on to the probe. A listing that fails for
    // another reason, such as denied access, passes here and is left to the write check at the end
    // of plan_from_block.
    if (folder.ok() || (folder.status.problem() != platform::Problem::not_found &&
                        folder.status.problem() != platform::Problem::not_regular)) {
        return Outcome::success();
    }
    // Opened for reading, so the probe creates nothing even where the patch would create the file.
    const platform::Result<platform::File> probe =
        platform::open_regular(join_path(tools, "tiger_patch.log.partial"), platform::Access::read);
    // Should the probe open after all, it has no reason to give, and the listing's own reason is
    // used.
    const std::string reason = probe.ok() ? folder.status.reason() : probe.status.reason();
    return Outcome::stop(no_tools_for_the_log(tiger_file_dir, reason));
}

// The stages a refusal can come from, as the patch runs them.
enum class Stage { driver, block, proposal, log };

// The refusals' codes, read off the patch's fixed messages: a message has the
// shape of the first line of its stage that it fits, "*" standing for the
// names and numbers the patch fills in.
struct RefusalShape {
    // Keeps apart stages whose messages look alike: the driver's "Cannot open file *" would, with
    // the tail refusal_code adds, also fit the proposal's message about an archive that cannot be
    // opened, which has another code.
    Stage stage;
    const char* shape;
    const char* code;
};

// Order matters within a stage, because the first shape that fits decides. The proposal's general
// "Cannot patch *: *; nothing was changed" must stay below the particular ones: a message about an
// archive growing too large fits it too, and would otherwise be coded bad_file_table.
constexpr RefusalShape refusal_shapes[] = {
    {Stage::driver, "* is not a regular file (*); nothing was changed\n", "not_a_regular_file"},
    {Stage::driver, "Cannot open file *\n", "source_drm_unopenable"},
    {Stage::driver, "Source DRM * is too short to hold *; nothing was changed\n",
     "source_drm_too_short"},
    {Stage::driver, " invalid section number: *\n", "invalid_section"},
    {Stage::driver, "Cannot patch drm for *: can only patch drm from one of the following file:*",
     "unknown_archive"},
    {Stage::driver, "Cannot patch with the game folder *: its reversal would open the archive as *",
     "game_path_too_long"},
    {Stage::driver, "Cannot patch *: its reversal would restore *", "archive_outside_game_folder"},
    {Stage::driver, "Cannot open DRM *\n", "asset_unopenable"},
    {Stage::block, "The name file * is saved as UTF-16;*", "name_file_utf16"},
    {Stage::block, "The name file * names no asset on its first line; nothing was changed\n",
     "name_file_empty"},
    {Stage::block, "The asset * named in * does not exist; nothing was changed\n",
     "named_asset_missing"},
    {Stage::block, "* is not a regular file (*); nothing was changed\n", "not_a_regular_file"},
    {Stage::block, "Unable to locate CDRM.exe! Aborting...\n", "no_compressor"},
    {Stage::block, "The asset * lies in the tool's own folder, where its work copy would *",
     "asset_in_tool_folder"},
    {Stage::block, "Cannot read the asset * (*); nothing was changed\n", "asset_unreadable"},
    {Stage::block,
     "Cannot make the work copy *: something of that name is already in the tool's folder *",
     "work_copy_in_the_way"},
    {Stage::block, "Cannot make the work copy * (*); nothing was changed\n", "work_copy_failed"},
    {Stage::block, "Cannot copy the asset * to * (*); nothing was changed\n", "work_copy_failed"},
    {Stage::block, "* could not be started (*); nothing was changed\n", "compressor_failed"},
    {Stage::block, "* ended abnormally (*) instead of compressing *; nothing was changed\n",
     "compressor_failed"},
    {Stage::block, "Unable to locate CDRM from txt file, aborting...\n", "compressor_failed"},
    {Stage::block, "* left * as it was, so the asset was not compressed; nothing was changed\n",
     "compressor_failed"},
    {Stage::block, "Cannot open DRM *\n", "asset_unopenable"},
    {Stage::proposal, "* is not a regular file (*); nothing was changed\n", "not_a_regular_file"},
    {Stage::proposal, "Cannot open compressed DRM *\n", "block_unopenable"},
    {Stage::proposal, "Cannot open file *\n*: *; nothing was changed\n", "archive_unopenable"},
    {Stage::proposal, "Cannot measure *, * or *; nothing was changed\n", "not_measurable"},
    {Stage::proposal,
     "Cannot patch *: with the compressed block of * bytes it would grow to * bytes, and "
     "archives must stay below 2147483648 bytes; nothing was changed\n",
     "archive_too_large"},
    {Stage::proposal,
     "Cannot patch with the asset *: its * bytes are more than a section's size can say; "
     "nothing was changed\n",
     "asset_too_large"},
    {Stage::proposal,
     "Cannot patch *: it would rewrite more than * groups of table fields, more than one patch "
     "can hold; nothing was changed\n",
     "too_many_rewrites"},
    {Stage::proposal,
     "Cannot patch *: * so nothing would point at the block; nothing was changed\n",
     "nothing_to_rewrite"},
    {Stage::proposal, "Cannot patch *: * made this same patch, and section * points at that very *",
     "already_applied"},
    {Stage::proposal, "Cannot patch *: *; nothing was changed\n", "bad_file_table"},
    {Stage::log, "\nLog file could not be created\n*: *\n", "log_not_creatable"},
    {Stage::log, "Cannot patch: the next patch log in * would be *", "log_index_exhausted"},
    {Stage::log, "* holds the whole log of a patch that * shows, and no log name is left *",
     "log_index_exhausted"},
    {Stage::log, "Cannot tell whether * holds the undo of a patch*", "leftover_undecided"},
    {Stage::log, "* each hold the whole log of a patch that their archives show*",
     "leftover_undecided"},
};

// Whether `text` has the shape, each "*" in it standing for any text.
bool fits(std::string_view text, std::string_view shape) {
    // Walks both strings once and, on a mismatch, goes back to the last "*" only. With the text
    // "a: b: c" and the shape "*: c", the star first takes "a", fails at "b" against "c", then
    // grows to "a: b" and the rest fits.
    std::size_t t = 0;
    std::size_t s = 0;
    std::size_t star = std::string_view::npos; // the last "*" met, and where its text ends
    std::size_t star_end = 0;
    while (t < text.size()) {
        // Tested before plain equality, so a "*" in the shape is never literal, while one in the
        // text is an ordinary character.
        if (s < shape.size() && shape[s] == '*') {
            star = s++;
            star_end = t;
        } else if (s < shape.size() && shape[s] == text[t]) {
            ++s;
            ++t;
        } else if (star != std::string_view::npos) {
            // The last star takes one more character of the text, and the shape after it is tried
            // again from there.
            s = star + 1;
            t = ++star_end;
        } else {
            return false;
        }
    }
    // The text is used up: stars left over may stand for nothing, but any other character left in
    // the shape means no fit.
    while (s < shape.size() && shape[s] == '*') {
        ++s;
    }
    return s == shape.size();
}

// Needs the message as the stage worded it, so it has to run before plan_patch rewrites the paths
// in it.
const char* refusal_code(Stage stage, const std::string& message) {
    for (const RefusalShape& refusal : refusal_shapes) {
        // What to do next follows a message on lines of its own.
        if (refusal.stage == stage && fits(message, std::string(refusal.shape) + "*")) {
            return refusal.code;
        }
    }
    // A message that fits no shape of its stage still gets a code. Rewording a message in the
    // patch ends here unless its shape above is changed with it.
    return "other";
}

// Sets the flag, the message and the code together, since plan_status and both writers rely on
// them agreeing. An outcome that met another run is coded from that fact, whatever its words are.
void refuse(PlanReport& report, Stage stage, const Outcome& outcome) {
    report.refused = true;
    report.message = outcome.message();
    report.code =
        outcome.met_another_run() ? "run_in_progress" : refusal_code(stage, report.message);
}

// What another run of the tool holds, checked in the order the patch takes
// the locks; empty when it holds neither.
std::string held_by_a_run(const PatchArguments& arguments) {
    const std::string tools = tools_folder_of(arguments.tiger_file_dir);
    // Tools comes first and ends the search, so when both are held only Tools is named.
    if (folder_held_by_a_run(tools)) {
        return with_native_separators(tools);
    }
    return archive_held_by_a_run(arguments.archive_path) ? arguments.archive_path : std::string();
}

// `from` must not be empty: an empty string is found at each position and the loop would never
// end. The search goes on behind the inserted text, so "a" replaced by "aa" in "a" gives "aa" and
// stops, although the new text holds "a" again.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The stages from the block on, with the name file's work copy in `work_folder`.
// Every file they open is closed, and the work copy removed, before it returns.
void plan_from_block(PlanReport& report, DriverProduct& driver, const std::string& work_folder) {
    // Without an open archive these two checks are skipped, and the block and proposal stages get
    // to speak first, with the driver still carrying the reason the archive did not open.
    if (driver.archive) {
        const Outcome tools = tools_take_a_log(report.arguments.tiger_file_dir);
        if (!tools.ok()) {
            refuse(report, Stage::log, tools);
            return;
        }
        const Outcome nameable = patch_log_can_be_made(report.arguments.tiger_file_dir);
        if (!nameable.ok()) {
            refuse(report, Stage::log, nameable);
            return;
        }
    }
    // Comes before the proposal, which takes the prepared block as input.
    Staged<PreparedBlock> block = prepare_compressed_block(report.arguments, driver, work_folder);
    if (!block.ok()) {
        refuse(report, Stage::block, block.outcome);
        return;
    }
    Staged<PatchProposal> proposal = propose_patch(report.arguments, driver, *block.value);
    if (!proposal.ok()) {
        refuse(report, Stage::proposal, proposal.outcome);
        return;
    }
    // Windows removes no file that is open, and the block may be the work copy.
    proposal.value->block_file.close();
    // Chosen ahead of the write check because the refusal below names this path.
    const std::string log_path = choose_patch_log_path(report.arguments.tiger_file_dir);
    // The patch makes its log in Tools once it has planned.
    const platform::Status writable =
        platform::can_write_in(tools_folder_of(report.arguments.tiger_file_dir));
    if (!writable.ok()) {
        // In the patch's own words: a Tools that is no folder stops it at its lock.
        const platform::EntryKind tools =
            platform::entry_kind(tools_folder_of(report.arguments.tiger_file_dir));
        // Picks between two wordings. A Tools that is missing or is a plain file gets the message
        // about having no Tools for the log; an existing folder that merely denies writing gets
        // the one naming the log that could not be created.
        const bool no_tools = writable.problem() == platform::Problem::not_found ||
                              tools == platform::EntryKind::regular ||
                              tools == platform::EntryKind::other;
        refuse(report, Stage::log,
               Outcome::stop(no_tools ? no_tools_for_the_log(report.arguments.tiger_file_dir,
                                                             writable.reason())
                                      : log_not_created(log_path, writable.reason())));
        return;
    }
    // Reached only after the last possible refusal. This keeps the rule that a report which is not
    // refused holds a proposal, on which plan_text and plan_json depend when they dereference it.
    report.proposal = std::move(*proposal.value);
    report.log_path = log_path;
}

// The patch opens the archive for writing: one it may only read stops it as
// it would stop the patch, and the dry run tries the same open, which changes
// nothing.
void try_archive_for_writing(const PatchArguments& arguments, DriverProduct& driver) {
    // The driver has already recorded why the archive did not open, and that reason must not be
    // overwritten.
    if (!driver.archive) {
        return;
    }
    platform::Result<platform::File> writable =
        platform::open_regular(arguments.archive_path, platform::Access::read_write);
    if (!writable.ok()) {
        // Dropping the archive makes a denied write look to the later stages like an archive that
        // never opened: plan_from_block skips its first checks on Tools, and the proposal stage
        // receives the system's reason.
        driver.archive.reset();
        driver.archive_problem = writable.status;
    }
}

} // namespace

// Gives a report for a refused patch as well as for a planned one. The result is a stop only when
// the dry run itself cannot work, for want of a temporary folder.
Staged<PlanReport> plan_patch(const PatchArguments& arguments) {
    PlanReport report;
    report.arguments = arguments;
    // Asked up front and kept in the report even when another refusal comes first, so that the
    // writers can still mention the other run.
    report.held_by_a_run = held_by_a_run(arguments);
    std::string said;
    std::string work_folder;
    {
        // Lives in this inner block so that the capture has ended before `said` is read below.
        const ConsoleCapture capture(said);
        Staged<DriverProduct> driver = run_patch_driver(arguments, /*read_only=*/true);
        if (!driver.ok()) {
            // A driver refusal outranks the other run: a bad section number is reported as such
            // even while the archive is held.
            refuse(report, Stage::driver, driver.outcome);
        } else if (driver.value->archive && !report.held_by_a_run.empty()) {
            // The patch takes the locks once the archive is open, and stops.
            refuse(report, Stage::driver, another_run_holds(report.held_by_a_run));
        } else {
            // A name file's work copy goes here rather than beside the tool.
            const platform::Result<std::string> made = platform::create_private_directory();
            // This is no refusal by the patch, so it leaves without a report instead of going
            // through refuse().
            if (!made.ok()) {
                return Staged<PlanReport>::stopped(
                    formatted("Cannot make a private temporary folder for the dry run (%s)\n%s. "
                              "Check that the system's temporary folder can be written, and run "
                              "again\n",
                              made.status.reason().c_str(), nothing_changed));
            }
            work_folder = *made.value;
            // Has to come before plan_from_block, which decides by `driver.archive` which checks
            // to make.
            try_archive_for_writing(arguments, *driver.value);
            plan_from_block(report, *driver.value, work_folder);
            // Runs after plan_from_block has returned, when the files it opened are closed and the
            // folder can go. A failure here becomes a note in the report and does not change the
            // exit status.
            const platform::Status removed = platform::remove_directory(work_folder);
            if (!removed.ok()) {
                report.cleanup_problem =
                    formatted("The dry run's temporary folder %s could not be removed (%s); it "
                              "holds only a copy of the asset: delete it by hand",
                              work_folder.c_str(), removed.reason().c_str());
            }
        }
    }
    report.console = said;
    // The folder's name is set only when the stages after the driver ran; after an earlier refusal
    // there are no paths to rewrite.
    if (!work_folder.empty()) {
        // The patch names its work copy in the tool's folder.
        const char separator = platform::path_separator();
        // The separator at the end makes the folder match as a whole name: "/tmp/run1/" is not
        // found in "/tmp/run12/x", whereas "/tmp/run1" would be.
        const std::string dry = with_native_separators(work_folder) + separator;
        const std::string real = with_native_separators(tool_directory()) + separator;
        report.console = replaced(report.console, dry, real);
        report.message = replaced(report.message, dry, real);
    }
    return Staged<PlanReport>::done(std::move(report));
}

// A refusal counts as a problem found, except when another run is in the way, which has a status
// of its own. A leftover temporary folder does not count.
ExitStatus plan_status(const PlanReport& report) {
    if (!report.refused) {
        return ExitStatus::all_well;
    }
    return report.code == "run_in_progress" ? ExitStatus::run_in_progress
                                            : ExitStatus::problem_found;
}

namespace {

// Joins an Output, whose result is not used, to writers that want a sink answering whether to go
// on. The answer is always true, so the sink never cuts the text short.
void pass_on(const Output& out, const std::function<bool(const TextSink&)>& write) {
    (void)write([&](std::string_view text) {
        out(text);
        return true;
    });
}

// `is_locator` says which half of the rewrite to read, and the "kind" field tells a reader of the
// JSON which keys to expect.
Json record_json(const PlannedRewrite& rewrite) {
    Json record;
    if (rewrite.is_locator) {
        const LocatorRecord& locator = rewrite.locator;
        record["kind"] = "locator";
        record["position"] = locator.position;
        record["old_archive_value"] = locator.old_archive;
        record["old_cdrm_offset"] = locator.old_cdrm_offset;
        record["old_cdrm_size"] = locator.old_cdrm_size;
        // The new archive value comes from the rewrite itself, unlike the other new values, which
        // are in the locator record.
        record["new_archive_value"] = rewrite.archive_value;
        record["new_cdrm_offset"] = locator.new_cdrm_offset;
        record["new_cdrm_size"] = locator.new_cdrm_size;
    } else {
        record["kind"] = "size";
        record["position"] = rewrite.size.position;
        record["old_value"] = rewrite.size.old_value;
        record["new_value"] = rewrite.size.new_value;
    }
    return record;
}

} // namespace

ExitStatus plan_text(const PlanReport& report, const Output& out) {
    if (report.refused) {
        out("The patch would stop, changing nothing, and say:\n");
        out(report.message);
        // The emptiness test guards back(), which must not be called on an empty string.
        if (report.message.empty() || report.message.back() != '\n') {
            out("\n");
        }
    } else {
        const PatchProposal& proposal = *report.proposal;
        const AppendLayout& layout = proposal.layout;
        out("Patch log: " + with_native_separators(report.log_path) + "\n");
        // Measured with the system's line break, as the file would have it. Where that break is
        // two bytes, a log with 10 line breaks counts 10 bytes more than the text passed to `out`
        // below.
        out(formatted("Log text, %lld bytes:\n",
                      static_cast<long long>(proposal.log_size(platform::text_line_break()))));
        // Standard output turns "\n" into the system's line break, so the log's
        // lines go out with "\n" to arrive as they are in the file.
        pass_on(out, [&](const TextSink& sink) { return proposal.write_log_text("\n", sink); });
        out("\n");
        out(formatted(
            "Archive %s: grows from %lld to %lld bytes; the block of %lld bytes goes at %s\n",
            with_native_separators(report.arguments.archive_path).c_str(),
            static_cast<long long>(layout.original_size),
            static_cast<long long>(layout.patched_size), static_cast<long long>(layout.block_size),
            hex8(static_cast<std::uint32_t>(layout.cdrm_offset)).c_str()));
    }
    // Left out when the other run is itself the refusal, since the message above has then said so.
    if (!report.held_by_a_run.empty() && report.code != "run_in_progress") {
        out("Another run of the tool is working on " + report.held_by_a_run + " now\n");
    }
    if (!report.cleanup_problem.empty()) {
        out(report.cleanup_problem + "\n");
    }
    return plan_status(report);
}

// Writes the same keys in the same order for both results, with null where a refused patch has no
// value, so a reader need not test whether a key exists.
ExitStatus plan_json(const PlanReport& report, const Output& out) {
    const bool planned = !report.refused;
    // Null for a refused patch; each use below is behind a test of `planned`.
    const PatchProposal* proposal = planned ? &*report.proposal : nullptr;
    JsonObjectWriter document(out);
    document.field("schema", json_schema);
    document.field("refused", report.refused);
    document.field("code", planned ? Json(nullptr) : Json(report.code));
    document.field("message", planned ? Json(nullptr) : Json(report.message));
    document.field("would_change", planned);
    // Tells whether another run holds something, not why the patch was refused: it can be true
    // beside a different code, or beside no refusal.
    document.field("run_in_progress", !report.held_by_a_run.empty());
    document.field("archive", archive_base_name(report.arguments.archive_path));
    document.field("archive_path", with_native_separators(report.arguments.archive_path));
    document.field("log_file",
                   planned ? Json(with_native_separators(report.log_path)) : Json(nullptr));
    if (planned) {
        // Uses the system's line break, unlike plan_text, because the string must show the log as
        // it would be in the file. It is written piece by piece, without first being gathered in
        // one string.
        document.string_field("log_text", [&](const Output& piece) {
            pass_on(piece, [&](const TextSink& sink) {
                return proposal->write_log_text(platform::text_line_break(), sink);
            });
        });
        // Passes on one record at a time, in the plan's order, so the whole array is never held as
        // one value.
        document.array_field("records", [&](const std::function<void(const Json&)>& element) {
            for (std::size_t i = 0; i < proposal->plan.size(); ++i) {
                element(record_json(proposal->plan.rewrite(i)));
            }
        });
    } else {
        document.field("log_text", nullptr);
        document.field("records", nullptr);
    }
    document.field("size_before", planned ? Json(proposal->layout.original_size) : Json(nullptr));
    document.field("size_after", planned ? Json(proposal->layout.patched_size) : Json(nullptr));
    document.field("block_offset", planned ? Json(proposal->layout.cdrm_offset) : Json(nullptr));
    document.field("block_size", planned ? Json(proposal->layout.block_size) : Json(nullptr));
    // Joins two sources in order: what the stages printed while captured, then the lines the plan
    // itself writes, which are produced only here. After a refusal the captured part stands alone.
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
    // Must follow the last field, as it closes the document.
    document.finish();
    return plan_status(report);
}

} // namespace cdrm::inspect
