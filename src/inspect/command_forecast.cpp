/*
 * Works out what an undo down to a log, a removal of one patch alone or a forget would do, by
 * running the patchlog walk and checks on forecast media and turning the answers into report rows
 * or one forecast. The rows get their offers in offer_commands; forecast_command settles a single
 * request. Both read the same ForecastInputs, whose leftovers, logs and steps pointers are used
 * without a null test, so they must be set first. A held Tools folder or undecidable leftovers end
 * both before a removal or forget is judged. Walks and checks each take a medium of their own.
 */
#include "inspect/command_forecast.h"

#include "inspect/advice.h"
#include "patchlog/archive_path.h"
#include "patchlog/forget_check.h"
#include "patchlog/log_format.h"
#include "patchlog/next_steps.h"
#include "patchlog/removal_check.h"
#include "platform/directory_listing.h"
#include "support/paths.h"
#include "support/suggested_commands.h"

#include <algorithm>

namespace cdrm::inspect {
namespace {

// Starts from the logs as they stand after the leftovers are tidied, not as they lie on disk now.
// The medium belongs to this one walk and is destroyed on return.
std::vector<WalkStep> walk_of(const ForecastInputs& in, const WalkScope& scope) {
    const std::unique_ptr<ForecastMedium> medium = in.new_medium();
    return forecast_steps(in.game_dir, in.tools, in.leftovers->after, *medium, scope);
}

// The first log a walk through these steps would keep, if any (empty: none).
std::string first_kept(const std::vector<WalkStep>& steps) {
    for (const WalkStep& step : steps) {
        // A missing step is no kept log unless the walk stops there, while a step that stops
        // counts even if its log was deleted. With 5 deleted, 4 missing and 3 not deleted, the
        // answer is the name of log 3.
        if ((step.kind != StepKind::missing && !step.deleted) || step.stops) {
            return patch_log_name(step.index);
        }
    }
    return {};
}

struct OnlyJudged {
    RemovalCheck check;
    std::vector<WalkStep> steps; ///< the walk of the log alone, when it is the newest
};

OnlyJudged judge_only(const ForecastInputs& in, int index) {
    OnlyJudged judged{classify_removal(full_folder_path(in.game_dir), in.tools, *in.logs, index),
                      {}};
    // Only the newest log is judged by a walk of its own. For a remove verdict the check is handed
    // on to check_removal, so the verdict counts only once this function has returned.
    if (judged.check.verdict == RemovalCheck::Verdict::newest) {
        judged.steps = walk_of(in, WalkScope::only(index));
    } else if (judged.check.verdict == RemovalCheck::Verdict::remove) {
        const std::unique_ptr<ForecastMedium> medium = in.new_medium();
        check_removal(judged.check, *in.logs, index, *in.steps, *medium);
    }
    return judged;
}

// Whether the undo of the newest log of its archive alone would keep nothing,
// from the full walk's steps: the log's own step is the same in both walks, and
// so is each step of the removed logs right below it that the walk undoes with it.
bool newest_alone_goes_through(const ForecastInputs& in, int index) {
    // Reads the answer off the full walk, which spares offer_commands a new walk for the row. A
    // log without a step, or whose step keeps it or stops, cannot go through.
    const WalkStep* own = find_step(*in.steps, index);
    if (own == nullptr || !own->deleted || own->stops) {
        return false;
    }
    // Without a readable header there is no archive name to match older logs against, so the log's
    // own step decides alone.
    if (!own->summary || !own->summary->header_read()) {
        return true;
    }
    const std::string& archive = own->summary->header.archive_name;
    for (auto log = in.logs->rbegin(); log != in.logs->rend(); ++log) {
        // Newer logs, the log itself and logs of other or unknown archives have no say. For log 7,
        // a removed 6 of the same archive is looked at, a 5 of another archive is passed over, and
        // a 4 that is not removed ends the search with true.
        if (log->index >= index || !log->archive_known() ||
            log->summary.header.archive_name != archive) {
            continue;
        }
        const WalkStep* below = find_step(*in.steps, log->index);
        // The run undone together with the newest log ends at the first log of this archive that
        // is not removed or whose step is not a restore. What lies below it cannot change the
        // answer.
        if (!log->removed() || below == nullptr || below->kind != StepKind::restored) {
            break;
        }
        if (!below->deleted || below->stops) {
            return false;
        }
    }
    return true;
}

// The archive is looked up only when the log has a step with a path; otherwise check_forget gets a
// null archive.
ForgetCheck judge_forget(const ForecastInputs& in, int index) {
    const WalkStep* step = find_step(*in.steps, index);
    const ByteSource* archive = step != nullptr && !step->archive_path.empty()
                                    ? in.archive_now(step->archive_path)
                                    : nullptr;
    const std::unique_ptr<ForecastMedium> medium = in.new_medium();
    return check_forget(full_folder_path(in.game_dir), in.tools, *in.logs, index, *in.steps,
                        archive, *medium);
}

// The actions of a walk's steps, by index.
std::vector<std::pair<int, LogAction>> actions_of(const std::vector<WalkStep>& steps) {
    std::vector<std::pair<int, LogAction>> actions;
    for (const WalkStep& step : steps) {
        // Missing logs get no entry, so the list can be shorter than the walk. The order stays
        // that of the steps.
        if (step.kind != StepKind::missing) {
            actions.emplace_back(step.index, row_of_step(step).action);
        }
    }
    return actions;
}

// Overwrites the whole verdict and clears the actions, but leaves request and command as they
// were. A caller that wants to show actions with a refusal must set them again afterwards.
void refuse(CommandForecast& forecast, const std::string& code, const std::string& message,
            const std::string& blocking = {}, std::optional<std::int64_t> position = std::nullopt) {
    forecast.goes_through = false;
    forecast.code = code;
    forecast.message = message;
    forecast.blocking = blocking;
    forecast.position = position;
    forecast.actions.clear();
}

// The walk's own words for what it would do, as the tool ends its run.
void kept_or_through(CommandForecast& forecast, const ForecastInputs& in,
                     const std::vector<WalkStep>& steps, const WalkScope& scope) {
    forecast.actions = actions_of(steps);
    const std::string kept = first_kept(steps);
    const std::string words =
        walk_end_line(*in.logs, steps, scope, Suggestions{in.game_dir, false}, true);
    if (kept.empty()) {
        forecast.goes_through = true;
        forecast.message = words;
        return;
    }
    // refuse() clears the actions, so they are copied first and put back. The forecast then still
    // lists what happens to each log even though one would be kept.
    const auto actions = forecast.actions;
    refuse(forecast, "would_keep", words, kept);
    forecast.actions = actions;
}

// A log's path as the tool's messages name it, for the forecast's words.
std::string log_path_of(const ForecastInputs& in, int index) {
    const KnownLog* log = known_log(*in.logs, index);
    return log != nullptr ? with_native_separators(log->path) : patch_log_name(index);
}

std::string archive_of(const ForecastInputs& in, int index) {
    const KnownLog* log = known_log(*in.logs, index);
    if (log == nullptr || !log->archive_known()) {
        return {};
    }
    return reversal_archive_path(full_folder_path(in.game_dir), log->summary.header.archive_name);
}

// A log of that name that an earlier forget moved, as the tool looks for one.
bool forgotten_before(const ForecastInputs& in, const std::string& name) {
    const platform::Result<std::vector<std::string>> names =
        platform::directory_entries(join_path(in.tools, forgotten_folder));
    // A folder that cannot be listed, for instance because nothing was forgotten yet, counts as
    // holding no such log.
    if (!names.ok()) {
        return false;
    }
    const std::string ending = "_" + name;
    return std::any_of(
        names.value->begin(), names.value->end(), [&ending](const std::string& each) {
            // The name must be longer than the ending, so something has to stand before the
            // underscore. For tiger_patch3.log the ending has 17 characters; a_tiger_patch3.log
            // has 18 and is compared from position 1, which matches.
            return each.size() > ending.size() &&
                   each.compare(each.size() - ending.size(), ending.size(), ending) == 0;
        });
}

} // namespace

// Works in two passes: the facts about removed patches are filled in even when the Tools folder is
// held, the offered commands only past the check between the loops.
void offer_commands(LogsReport& report, const ForecastInputs& in) {
    for (LogRow& row : report.rows) {
        if (row.state != LogRowState::removed || !row.header) {
            continue;
        }
        // Holds the start and the length of the region: sizes of 1000 and 1600 give 1000 and 600.
        // Both are widened to 64 bits before the subtraction, so it cannot wrap around.
        row.unused_region = std::make_pair(std::int64_t{row.header->original_size},
                                           std::int64_t{row.header->patched_size} -
                                               std::int64_t{row.header->original_size});
        for (const LogRow& other : report.rows) {
            // Newer logs of the same archive are listed whether or not they are themselves
            // removed; only missing ones and those without a header are left out.
            if (other.index > row.index && other.state != LogRowState::missing && other.header &&
                other.header->archive_name == row.header->archive_name) {
                row.waits_for.push_back(other.file_name);
            }
        }
    }
    if (report.tools_held || !in.leftovers->undecidable.empty()) {
        return;
    }
    for (LogRow& row : report.rows) {
        if (row.state == LogRowState::missing) {
            continue;
        }
        RemovalCheck check =
            classify_removal(full_folder_path(in.game_dir), in.tools, *in.logs, row.index);
        bool offered = false;
        // The same choice as in judge_only, except that the newest log is answered from the full
        // walk's steps. Other verdicts of classify_removal leave the row without the offer.
        if (check.verdict == RemovalCheck::Verdict::newest) {
            offered = newest_alone_goes_through(in, row.index);
        } else if (check.verdict == RemovalCheck::Verdict::remove) {
            const std::unique_ptr<ForecastMedium> medium = in.new_medium();
            check_removal(check, *in.logs, row.index, *in.steps, *medium);
            offered = check.verdict == RemovalCheck::Verdict::remove ||
                      check.verdict == RemovalCheck::Verdict::finish;
        }
        if (offered) {
            row.remove_only = suggested_log_command(in.game_dir, row.file_name, "only").arguments;
        }
        // Judged apart from the removal, so a row can offer both commands, one or neither.
        const ForgetCheck forget = judge_forget(in, row.index);
        if (forget.allowed) {
            row.forget = suggested_log_command(in.game_dir, row.file_name, "forget").arguments;
            row.forget_why = forget.why;
        }
    }
}

CommandForecast forecast_command(const LogsReport& report, const ForecastInputs& in,
                                 const ForecastRequest& request) {
    CommandForecast forecast;
    forecast.request = request;
    // A path is accepted as well as a bare name, but only the index is kept from it. The name is
    // rebuilt from that index, and the log is then looked for in this game's logs alone.
    const std::optional<int> index = log_index_of(file_name_of(request.log));
    if (!index) {
        refuse(forecast, "not_a_log_name",
               request.log + " is not the name of a patch log (tiger_patchN.log)");
        return forecast;
    }
    const std::string name = patch_log_name(*index);
    const char* what = request.kind == ForecastRequest::Kind::only     ? "only"
                       : request.kind == ForecastRequest::Kind::forget ? "forget"
                                                                       : "";
    // Set before the remaining checks, so that every refusal except not_a_log_name still carries
    // the command it is about. An empty word stands for the undo, which has its own builder.
    forecast.command = *what == '\0' ? suggested_undo_down_to(in.game_dir, name).arguments
                                     : suggested_log_command(in.game_dir, name, what).arguments;
    if (!report.tools_found) {
        refuse(forecast, "no_tools",
               "the game folder has no Tools folder, so no patch log can be found there");
        return forecast;
    }
    if (report.tools_held) {
        refuse(forecast, "run_in_progress",
               "another run of the tool is working in " + report.tools +
                   "; look again once it "
                   "has finished");
        return forecast;
    }
    if (!in.leftovers->undecidable.empty()) {
        refuse(forecast, "leftovers_undecided", in.leftovers->undecidable);
        return forecast;
    }
    if (!in.leftovers->after.has_log(*index)) {
        // With no logs left at all, an undo down to log 0 has nothing to do and goes through,
        // while one down to log 3 is refused as no_such_log. A repeated forget goes through in the
        // same way.
        if (request.kind == ForecastRequest::Kind::down_to && *index == 0 &&
            in.leftovers->after.indexes.empty()) {
            forecast.goes_through = true;
            forecast.message = "there is no patch log, so there is nothing to undo";
        } else if (request.kind == ForecastRequest::Kind::forget && forgotten_before(in, name)) {
            forecast.goes_through = true;
            forecast.message = name + " was forgotten already: it lies in Tools/forgotten";
        } else {
            refuse(forecast, "no_such_log", "there is no " + name + " in " + report.tools);
        }
        return forecast;
    }
    switch (request.kind) {
    case ForecastRequest::Kind::down_to:
        // The walk and the words about it must be given the same scope.
        kept_or_through(forecast, in, walk_of(in, WalkScope::down_to(*index)),
                        WalkScope::down_to(*index));
        break;
    case ForecastRequest::Kind::only: {
        const OnlyJudged only = judge_only(in, *index);
        const RemovalCheck& check = only.check;
        switch (check.verdict) {
        case RemovalCheck::Verdict::newest:
            kept_or_through(forecast, in, only.steps, WalkScope::only(*index));
            break;
        case RemovalCheck::Verdict::remove:
        case RemovalCheck::Verdict::finish:
            forecast.goes_through = true;
            forecast.actions = {{*index, LogAction::mark_removed}};
            forecast.message =
                removal_words(log_path_of(in, *index), archive_of(in, *index),
                              known_log(*in.logs, *index)->summary.header, check.newer, true);
            break;
        // The actions stay empty here, since there is nothing left to do to the log.
        case RemovalCheck::Verdict::already_removed:
            forecast.goes_through = true;
            forecast.message = already_removed_words(log_path_of(in, *index),
                                                     archive_of(in, *index), check.newer, true);
            break;
        case RemovalCheck::Verdict::refused:
            refuse(
                forecast, check.code,
                check.why + "; " +
                    removal_advice(
                        check, console_line(suggested_undo_down_to(in.game_dir, name).arguments)),
                check.blocking >= 0 ? patch_log_name(check.blocking) : std::string(),
                check.position);
            break;
        }
        break;
    }
    case ForecastRequest::Kind::forget: {
        const ForgetCheck check = judge_forget(in, *index);
        if (check.allowed) {
            forecast.goes_through = true;
            forecast.actions = {{*index, LogAction::forget}};
            const KnownLog* log = known_log(*in.logs, *index);
            forecast.message =
                forgotten_words(log_path_of(in, *index), check,
                                with_native_separators(join_path(in.tools, forgotten_folder)),
                                log != nullptr && !log->receipt_path.empty(), true);
        } else {
            // No blocking log is named for a forget, but the position that the check found is
            // passed on.
            refuse(forecast, check.code,
                   check.why + "; " +
                       forget_advice(check, console_line(undo_arguments(in.game_dir, name))),
                   {}, check.position);
        }
        break;
    }
    }
    return forecast;
}

} // namespace cdrm::inspect
