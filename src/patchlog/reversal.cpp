/*
 * Takes a reversal from its log argument to the status it ends with. The argument is turned into
 * the lowest index to undo, and the range from there up goes to the walk, which calls back the
 * printer here for each log. The printer prints as the walk goes on and remembers what the status
 * is decided from once it is over. Both refusals of a bad argument come before tidy_tools, so they
 * must stay above it.
 */
#include "patchlog/reversal.h"

#include "patchlog/log_argument.h"
#include "patchlog/log_folder.h"
#include "patchlog/log_format.h"
#include "patchlog/next_steps.h"
#include "patchlog/reversal_walk.h"
#include "patchlog/tools_run.h"
#include "support/console.h"
#include "support/outcome.h"
#include "support/paths.h"

namespace cdrm {
namespace {

class Printer final : public WalkObserver {
public:
    void starting(const std::string& log_path) override {
        say("Uninstalling %s\n", log_path.c_str());
    }
    void finished(const WalkStep& step) override {
        say_text(step.message);
        say_text(advice_lines(advice_for(step, Suggestions{})));
        steps_.push_back(step);
        // A walk that stops leaves the older logs as they are.
        if ((step.kind != StepKind::missing && !step.deleted) || step.stops) {
            // A missing index does not count, as there is no log to keep. A restored patch whose
            // log could not be deleted does count, so the run is not called done.
            kept_ = true;
        }
        if (step.kind == StepKind::no_archive &&
            step.problem.problem() == platform::Problem::busy) {
            met_another_run_ = true;
        }
    }
    bool kept() const { return kept_; }
    bool met_another_run() const { return met_another_run_; }
    const std::vector<WalkStep>& steps() const { return steps_; }

private:
    std::vector<WalkStep> steps_;
    bool kept_ = false;
    bool met_another_run_ = false;
};

} // namespace

RunStatus walk_and_print(ToolsRun& run, const WalkScope& scope) {
    Printer printer;
    // Archives are opened in the game folder as a full path, so that a
    // drive-relative "Y:" means the folder it stands for, not the drive's root.
    std::vector<KnownLog> logs;
    walk_logs(run.game, tools_folder, run.logs, *run.files, printer, scope, &logs);
    say_text(walk_end_line(logs, printer.steps(), scope, Suggestions{}));
    if (!printer.kept()) {
        return RunStatus::done;
    }
    // Another run held an archive, and this one changed nothing: the same
    // command goes through once that run has finished.
    const bool unchanged = !run.files->changed() && !run.leftovers.anything_to_do();
    // Both are needed for busy. A run that met a busy archive but had already undone a log of
    // another one answers left_changed, as it is not the same command on the same files any more.
    return printer.met_another_run() && unchanged ? RunStatus::busy : RunStatus::left_changed;
}

RunStatus reverse_patches(const std::string& tiger_file_dir, const std::string& log_argument) {
    RunStatus status = RunStatus::refused;
    std::optional<ToolsRun> run = begin_tools_run(tiger_file_dir, {log_argument}, status);
    if (!run) {
        return status;
    }
    const LogArgument asked = read_log_argument(log_argument);
    if (asked.kind == LogArgument::Kind::not_a_log_name) {
        say("%s is not the name of a patch log; did you mean tiger_patchN.log? Nothing was "
            "changed\n",
            log_argument.c_str());
        say_text(logs_present(run->tools_place, run->logs));
        return RunStatus::refused;
    }
    // "tiger_patch3.log" gives 3, so 3 and every newer log are taken. An argument that names no
    // lowest log gives 0, which also skips the check below that the log exists.
    const int lowest = asked.kind == LogArgument::Kind::down_to ? asked.index : 0;
    if (lowest > 0 && !run->logs.has_log(lowest)) {
        say("There is no %s to undo down to; nothing was changed\n",
            with_native_separators(join_path(run->tools_place, patch_log_name(lowest))).c_str());
        say_text(logs_present(run->tools_place, run->logs));
        return RunStatus::refused;
    }
    if (!tidy_tools(*run, status)) {
        return status;
    }
    // Finding nothing to undo is a success, so a reversal may be repeated after it has finished.
    if (run->logs.indexes.empty()) {
        say("No patch log was found in %s, so there is nothing to undo\n",
            run->tools_place.c_str());
        return RunStatus::done;
    }
    return walk_and_print(*run, WalkScope::down_to(lowest));
}

} // namespace cdrm
