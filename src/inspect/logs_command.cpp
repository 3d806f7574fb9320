/*
 * Foretells what a reversal, and on request one other command, would do with each patch log of a
 * game folder, then reports it as text, JSON and an exit status. inspect_logs gathers everything:
 * it judges the leftovers in Tools, runs walk_logs over a ForecastMedium, lets Rows turn each
 * finished step into a LogRow, and then adds commands, advice and the forecast asked for. The
 * LogsReport it returns is read as const from there on. logs_text, logs_json and logs_status draw
 * the overall outcome from forecast_reversal, which reads the rows from last to first because the
 * walk goes newest first while the rows are stored in index order.
 */
#include "inspect/logs_command.h"

#include "formats/byte_source.h"
#include "inspect/advice.h"
#include "inspect/command_forecast.h"
#include "inspect/table.h"
#include "patchlog/archive_path.h"
#include "patchlog/log_folder.h"
#include "patchlog/log_judgement.h"
#include "patchlog/next_steps.h"
#include "patchlog/reversal_walk.h"
#include "patchlog/walk_forecast.h"
#include "platform/directory_listing.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/suggested_commands.h"
#include "support/text.h"

#include <algorithm>
#include <memory>

namespace cdrm::inspect {
namespace {

std::string damage_words(const LogSummary& summary) {
    switch (summary.damage.kind) {
    case LogDamage::Kind::none:
        break;
    case LogDamage::Kind::unreadable:
        return "cannot be read to its end";
    case LogDamage::Kind::no_header:
        return "does not begin with the two sizes of a patch log";
    case LogDamage::Kind::no_archive_name:
        return "no archive name";
    case LogDamage::Kind::not_a_plain_name:
        return "names the archive \"" + summary.header.archive_name +
               "\", which is not a plain file name";
    case LogDamage::Kind::unknown_archive:
        return "names the archive \"" + summary.header.archive_name +
               "\", which is none of the four archives a patch extends";
    case LogDamage::Kind::control_character:
        return "holds a control character";
    case LogDamage::Kind::sizes_reversed:
        return "the size before the patch exceeds the size after it";
    case LogDamage::Kind::too_large:
        // The limit is spelled out as text here, so it has to change together with the check that
        // yields too_large.
        return "the size after the patch is beyond the 2147483648 bytes an archive may have";
    case LogDamage::Kind::not_a_record:
        return "not a complete record";
    case LogDamage::Kind::outside:
        return formatted("names a field outside the %u bytes the archive had before the patch",
                         unsigned{summary.header.original_size});
    case LogDamage::Kind::layout:
        return "disagrees with how a patch appends its block";
    }
    return {};
}

// The fixed code behind the words of damage_words, for the JSON `reason`. Codes from
// judgement_code land in the same field, which is why an unreadable log is "log_unreadable" here
// and an unreadable archive is "archive_unreadable" there.
const char* damage_code(LogDamage::Kind kind) {
    switch (kind) {
    case LogDamage::Kind::none:
        break;
    case LogDamage::Kind::unreadable:
        return "log_unreadable";
    case LogDamage::Kind::no_header:
        return "no_header";
    case LogDamage::Kind::no_archive_name:
        return "no_archive_name";
    case LogDamage::Kind::not_a_plain_name:
        return "not_a_plain_name";
    case LogDamage::Kind::unknown_archive:
        return "unknown_archive";
    case LogDamage::Kind::control_character:
        return "control_character";
    case LogDamage::Kind::sizes_reversed:
        return "sizes_reversed";
    case LogDamage::Kind::too_large:
        return "too_large";
    case LogDamage::Kind::not_a_record:
        return "not_a_record";
    case LogDamage::Kind::outside:
        return "outside";
    case LogDamage::Kind::layout:
        return "layout";
    }
    return "";
}

// Four judgements fold into `changed`. What sets them apart survives in the row's reason: a
// size_mismatch shows the state "changed" with the reason "size_mismatch".
LogRowState state_of(LogState state) {
    switch (state) {
    case LogState::applied:
        return LogRowState::applied;
    case LogState::interrupted:
        return LogRowState::interrupted;
    case LogState::partly_undone:
        return LogRowState::partly_undone;
    case LogState::undone:
        return LogRowState::undone;
    case LogState::changed:
    case LogState::size_mismatch:
    case LogState::not_as_left:
    case LogState::unreadable:
        break;
    }
    return LogRowState::changed;
}

// row_of calls this for a kept log whose receipt agrees, so even a state that sounds healthy needs
// a reason here.
const char* judgement_code(LogState state) {
    switch (state) {
    case LogState::changed:
        return "changed";
    case LogState::size_mismatch:
        return "size_mismatch";
    case LogState::not_as_left:
        return "not_as_left";
    case LogState::unreadable:
        return "archive_unreadable";
    case LogState::applied:
    case LogState::interrupted:
    case LogState::partly_undone:
    case LogState::undone:
        break;
    }
    // The log was to be restored, and could not be.
    return "restore_failed";
}

// Why a log whose patch is undone, or is to be undone, stays in Tools.
const char* deletion_code(const WalkStep& step) {
    // An empty code means there is nothing to explain; logs_json writes it as null.
    if (step.deleted) {
        return "";
    }
    return step.kept_for_newer ? "kept_for_newer" : "not_deletable";
}

// `changed` gets no words of its own, because the row gives the position of the first difference
// instead.
std::string judgement_detail(const Judgement& judgement) {
    switch (judgement.state) {
    case LogState::size_mismatch:
        return formatted("the archive has %lld bytes, a size the patch never gave it",
                         static_cast<long long>(judgement.archive_size));
    case LogState::not_as_left:
        return "the zeros the append wrote there hold something else";
    case LogState::unreadable:
        return "the archive cannot be read";
    default:
        return {};
    }
}

// Collects the walk's results in two vectors that it borrows, so both must outlive it. `finished`
// adds one entry to each, which keeps them in the same order until inspect_logs reverses the rows
// and leaves the steps newest first.
class Rows final : public WalkObserver {
public:
    Rows(std::vector<LogRow>& rows, std::vector<WalkStep>& steps) : rows_(rows), steps_(steps) {}

    void starting(const std::string&) override {}

    void finished(const WalkStep& step) override {
        rows_.push_back(row_of(step));
        steps_.push_back(step);
    }

    // Fills the fields common to all kinds, then state, reason and action by kind, and last the
    // corrections for a patch removed alone. It reads some optionals without a test: a damaged
    // step must bring its summary, a restored one its judgement, and a block_replaced verdict its
    // receipt. It is static so that row_of_step can use it without an observer.
    static LogRow row_of(const WalkStep& step) {
        LogRow row;
        // A step may cover a run of indexes. The row is named after the first one and keeps the
        // last beside it, which name_cell shows as a range.
        row.index = step.first_index;
        row.last_index = step.index;
        row.file_name = patch_log_name(step.first_index);
        row.stops_reversal = step.stops;
        if (step.receipt) {
            // log_matches turns false for the log_edited verdict alone. A receipt whose block was
            // replaced still shows true, as that verdict is about the archive and not about the
            // log's text.
            row.receipt =
                ReceiptInfo{*step.receipt, step.receipt_verdict != ReceiptVerdict::log_edited};
        }
        // Header and record count are taken separately. A log that is damaged after its header
        // still shows its archive and sizes, while the count of records needs a log that is sound
        // throughout.
        if (step.summary && step.summary->header_read()) {
            row.header = step.summary->header;
        }
        if (step.summary && step.summary->ok()) {
            row.records = step.summary->records;
        }
        row.archive_path =
            step.archive_path.empty() ? std::string() : with_native_separators(step.archive_path);
        switch (step.kind) {
        case StepKind::missing:
            row.state = LogRowState::missing;
            row.action = LogAction::none;
            break;
        case StepKind::unopenable:
            row.state = LogRowState::damaged;
            row.detail = "cannot be opened (" + step.problem.reason() + ")";
            row.reason = "log_unopenable";
            row.action = LogAction::keep;
            break;
        case StepKind::empty:
            row.state = LogRowState::empty;
            // Kept without a try to delete it: a link, which the tool never makes.
            row.reason = !step.deleted && step.problem.ok() ? "not_a_file" : deletion_code(step);
            row.action = step.deleted ? LogAction::remove : LogAction::keep;
            break;
        case StepKind::damaged:
            row.state = LogRowState::damaged;
            row.detail = damage_words(*step.summary);
            row.reason = damage_code(step.summary->damage.kind);
            row.line = step.summary->damage.line;
            row.action = LogAction::keep;
            break;
        case StepKind::no_archive:
            // The order of the tests matters: busy is itself a problem that is not ok, so it has
            // to be asked about before the general case, or a held archive would be told as one
            // that cannot be opened. When no problem is recorded, the length of the path decides
            // between the last two reasons.
            row.state = LogRowState::blocked;
            // The archive's name has a column of its own, and the reversal tells
            // the system's reason.
            if (step.problem.problem() == platform::Problem::busy) {
                row.detail = "another run of the tool is working on its archive";
                row.reason = "archive_busy";
            } else if (!step.problem.ok()) {
                row.detail = "its archive cannot be opened for writing";
                row.reason = "archive_unopenable";
            } else {
                row.detail = "its archive cannot be worked on";
                row.reason = step.archive_path.size() > max_archive_path ? "archive_path_too_long"
                                                                         : "archive_unavailable";
            }
            row.action = LogAction::keep;
            break;
        case StepKind::kept:
            // The receipt speaks first. When it does not agree, its verdict is why the log is
            // kept, and the judgement is not consulted for the row. An agreeing receipt without a
            // judgement means the archive could not be looked at, hence `blocked` below.
            if (step.receipt_verdict != ReceiptVerdict::agrees) {
                receipt_row(row, step);
            } else if (step.judgement) {
                row.state = state_of(step.judgement->state);
                row.detail = judgement_detail(*step.judgement);
                row.reason = judgement_code(step.judgement->state);
                // A row gets the archive's size or a position, not both: a wrong size is not tied
                // to one place. A negative first_difference stands for no difference found, and
                // leaves the position unset.
                if (step.judgement->state == LogState::size_mismatch) {
                    row.archive_size = step.judgement->archive_size;
                } else if (step.judgement->first_difference >= 0) {
                    row.position = step.judgement->first_difference;
                }
            } else {
                row.state = LogRowState::blocked;
                row.reason = "archive_unavailable";
            }
            row.action = LogAction::keep;
            break;
        case StepKind::restored:
            row.state = state_of(step.judgement->state);
            row.reason = deletion_code(step);
            // restore_and_keep still counts as kept in forecast_reversal, so a log that cannot be
            // deleted prevents a forecast of full success even though its values go back.
            row.action = step.deleted ? LogAction::restore_and_delete : LogAction::restore_and_keep;
            break;
        case StepKind::already_undone:
            // The values are already back, so the log file is all that is left to deal with: the
            // action is remove or keep, without a restore.
            row.state = LogRowState::undone;
            row.reason = deletion_code(step);
            row.action = step.deleted ? LogAction::remove : LogAction::keep;
            break;
        }
        // Must stay after the switch, because it replaces the state, reason and detail set there.
        // The action is left as the switch chose it.
        if (step.removed) {
            removed_row(row, step);
        }
        return row;
    }

private:
    // A patch removed alone: its block waits for the newer logs of its archive,
    // and the reversal cuts it once they are undone.
    static void removed_row(LogRow& row, const WalkStep& step) {
        if (step.kind == StepKind::restored) {
            row.state = LogRowState::removed;
            // all_old false means some fields do not hold their old value yet, so the removal has
            // begun but is not complete. The reason from deletion_code stays in either case.
            if (!step.judgement->all_old) {
                row.detail = "its removal stopped before every old value went back; run it again "
                             "to finish it";
            }
        } else if (step.kind == StepKind::kept && step.receipt_verdict == ReceiptVerdict::agrees &&
                   step.judgement && step.judgement->state == LogState::size_mismatch &&
                   step.summary &&
                   step.judgement->archive_size > step.summary->header.patched_size) {
            // Reached when the archive is longer than this patch left it, so something was
            // appended after its block. With a patched_size of 1000, an archive of 1300 bytes
            // comes here, while one of 900 stays `changed` with the reason size_mismatch. The
            // greater length is expected for a removed patch, so the archive_size that marked it
            // as a mismatch is cleared.
            row.state = LogRowState::removed;
            row.reason = "waits_for_newer";
            row.archive_size.reset();
            row.detail = "its block waits for the newer logs of its archive, which a reversal "
                         "would keep";
        }
    }

    // A log kept for what its receipt says, in the reversal's words.
    static void receipt_row(LogRow& row, const WalkStep& step) {
        row.detail = step.verdict_words;
        row.action = LogAction::keep;
        // An unreadable receipt or an edited log makes the row damaged, a replaced block makes it
        // changed, and a receipt from another folder makes it undone, though the log is kept in
        // each case. `agrees` does not arrive here, as row_of calls this for the other verdicts.
        switch (step.receipt_verdict) {
        case ReceiptVerdict::unreadable:
            row.state = LogRowState::damaged;
            row.reason = "receipt_unreadable";
            break;
        case ReceiptVerdict::log_edited:
            row.state = LogRowState::damaged;
            row.reason = "log_edited";
            break;
        case ReceiptVerdict::block_replaced:
            row.state = LogRowState::changed;
            row.reason = "block_replaced";
            // No single differing byte is known here, so the start of the block, taken from the
            // receipt, serves as the position.
            row.position = step.receipt->block_offset;
            break;
        case ReceiptVerdict::other_folder:
            row.state = LogRowState::undone;
            row.reason = "other_folder";
            break;
        case ReceiptVerdict::agrees:
            break;
        }
    }

    std::vector<LogRow>& rows_;
    std::vector<WalkStep>& steps_;
};

} // namespace

// Gives code outside this unit the same row for a step that the listing shows, as Rows itself sits
// in an unnamed namespace.
LogRow row_of_step(const WalkStep& step) {
    return Rows::row_of(step);
}

namespace {

std::string number_or_dash(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}

// Builds the cell from left to right: state, line, position, then the detail after a colon. Parts
// that are unset leave no trace, so a plain row reads just "applied".
std::string state_cell(const LogRow& row) {
    std::string cell = row_state_name(row.state);
    if (row.line) {
        cell += " at line " + std::to_string(*row.line);
    }
    if (row.position) {
        cell += " at " + hex8(static_cast<std::uint32_t>(*row.position));
    }
    std::string detail = row.detail;
    // The logs waited for go in front of any detail already there, joined by "; ". An unfinished
    // removal below a newer log thus tells both facts in one cell.
    if (row.state == LogRowState::removed && !row.waits_for.empty()) {
        detail = "waits for " + spoken_list(row.waits_for) + (detail.empty() ? "" : "; " + detail);
    }
    if (!detail.empty()) {
        cell += ": " + detail;
    }
    return cell;
}

// A row for indexes 3 to 5 shows the log names of 3 and 5 with "to" between them; a row for one
// index shows its name alone.
std::string name_cell(const LogRow& row) {
    return row.last_index == row.index ? row.file_name
                                       : row.file_name + " to " + patch_log_name(row.last_index);
}

// Keeps "not known" apart from a real 0 or an empty string, which a plain default value would
// blur.
template <typename T> Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Guards the sentences that point the reader to advice "above". Rows with an offer to be forgotten
// count as well: next_steps_text skips them, but other_commands_text has words about them.
bool any_next(const LogsReport& report) {
    return std::any_of(report.rows.begin(), report.rows.end(),
                       [](const LogRow& row) { return !row.next.empty(); });
}

// What to do once a reversal would not undo everything.
std::string what_then(const LogsReport& report) {
    // The first cause that applies wins. A folder that cannot be written touches every log, and a
    // held archive may settle by itself, so both come before advice about single logs.
    if (!report.tools_unwritable.empty()) {
        return "Run it where Tools can be written (as a user who may write there), and look again";
    }
    if (report.archive_held) {
        return "Another run of the tool is working on an archive of these logs: look again once "
               "it has finished";
    }
    if (any_next(report)) {
        return "What to do about each log it keeps is said above";
    }
    return "Why it keeps each is said in its row above";
}

// What to do about each log a reversal keeps, in the tool's words.
std::string next_steps_text(const LogsReport& report) {
    std::string text;
    for (const LogRow& row : report.rows) {
        // A log offered to be forgotten has its words and its command above.
        if (row.next.empty() || !row.forget.empty()) {
            continue;
        }
        std::string next = row.next;
        // The advice is written as a sentence of its own but follows a colon here, so "Run it"
        // becomes "run it". Only the ASCII capitals are changed, and next[0] exists because rows
        // without advice were skipped above.
        if (next[0] >= 'A' && next[0] <= 'Z') {
            next[0] = static_cast<char>(next[0] - 'A' + 'a');
        }
        text += "What to do about " + row.file_name + " (" + row_state_name(row.state) +
                "): " + next + "\n";
    }
    return text;
}

// The tests run from what makes all the rest moot to the details: no Tools folder, a run at work
// in it, leftovers that stop the reversal, no log at all, and then the forecast. Each return
// relies on the earlier ones not having applied, so the order is part of the meaning.
std::string summary_line(const LogsReport& report) {
    if (!report.tools_found) {
        return "No Tools folder in " + with_native_separators(report.game_dir) +
               ", so no patch log can be found there, and a reversal run there would refuse; " +
               report.no_tools_pointer;
    }
    if (report.tools_held) {
        return "A reversal run now would change nothing, as another run of the tool is working "
               "in " +
               report.tools +
               "; what is shown may change while it works, so look again once it "
               "has finished";
    }
    if (!report.leftovers_undecided.empty()) {
        return "A reversal run now would stop before any log and change nothing, saying: " +
               report.leftovers_undecided;
    }
    // Gaps in the numbering have rows too, so a list that is not empty may still hold no log.
    const bool any_log = std::any_of(report.rows.begin(), report.rows.end(), [](const LogRow& row) {
        return row.state != LogRowState::missing;
    });
    if (!any_log) {
        return "No patch log in " + report.tools + ", so a reversal run has nothing to undo";
    }
    const ReversalForecast forecast = forecast_reversal(report);
    // A reversal compares only the fields the logs record, and the sizes.
    if (forecast.restores_everything) {
        return "A reversal run now would bring back every value and size the logs record (bytes "
               "outside the logged fields are not checked); to run it, type in this folder: " +
               forecast.command;
    }
    // At least one part is always added. Past the returns above, restores_everything can be false
    // only because a log is kept or because the reversal stops at one, and each of these adds its
    // part below.
    std::vector<std::string> parts;
    if (!report.tools_unwritable.empty()) {
        parts.push_back(report.tools + " cannot be written (" + report.tools_unwritable +
                        "), so no log could be deleted");
    }
    if (!forecast.kept.empty()) {
        parts.push_back("it would keep " + spoken_list(forecast.kept));
    }
    if (forecast.stops_at) {
        parts.push_back("it would stop at " + *forecast.stops_at +
                        (forecast.not_reached.empty()
                             ? std::string()
                             : " and not reach " + spoken_list(forecast.not_reached)));
    }
    std::string line = "A reversal run now would not bring back everything the logs record: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? "" : "; ") + parts[i];
    }
    return line + ". " + what_then(report);
}

// What the next patch or reversal does with what lies beside the logs.
std::string leftovers_text(const LogsReport& report) {
    std::vector<std::string> recovered;
    std::vector<std::string> removed;
    std::vector<std::string> foreign;
    for (const LeftoverVerdict& verdict : report.leftover_verdicts) {
        switch (verdict.kind) {
        case LeftoverVerdict::Kind::recovered:
            // A recovered file that keeps its name does not move, so the text leaves it out. The
            // JSON lists every verdict, this one included.
            if (verdict.as != verdict.name) {
                recovered.push_back(verdict.name + " as " + verdict.as + " (" + verdict.why + ")");
            }
            break;
        case LeftoverVerdict::Kind::removed:
            removed.push_back(verdict.name + " (" + verdict.why + ")");
            break;
        case LeftoverVerdict::Kind::foreign:
            foreign.push_back(verdict.name + " (" + verdict.why + ")");
            break;
        }
    }
    std::string text;
    if (!recovered.empty()) {
        text += "Moved into place by the next patch or reversal, as it holds an undo: " +
                spoken_list(recovered) + "\n";
    }
    if (!removed.empty()) {
        text += "Left by stopped runs, removed by the next patch or reversal, as none of it holds "
                "an undo: " +
                spoken_list(removed) + "\n";
    }
    if (!foreign.empty()) {
        text += "Not the tool's, left alone: " + spoken_list(foreign) + "\n";
    }
    return text;
}

// The commands that remove one patch alone, and that forget a log, where they
// would go through; and what makes a log worth forgetting.
std::string other_commands_text(const LogsReport& report) {
    // A removal differs from an undo only below a newer log of the same archive.
    const auto below_newer = [&report](const LogRow& row) {
        // Both headers must have been read, since the archive's name is what links two logs. If
        // logs 1 and 3 patch one archive and log 2 another, this holds for log 1 alone: log 3 has
        // nothing newer, and log 2 shares its archive with neither.
        return std::any_of(report.rows.begin(), report.rows.end(), [&row](const LogRow& other) {
            return other.index > row.index && other.state != LogRowState::missing && other.header &&
                   row.header && other.header->archive_name == row.header->archive_name;
        });
    };
    std::string text;
    Table alone({{"remove alone"}, {"type in this folder"}});
    Table forget({{"forget"}, {"type in this folder"}});
    std::size_t alone_rows = 0;
    for (const LogRow& row : report.rows) {
        // The text offers the command just where it differs from an undo. logs_json gives
        // remove_only for each row that has one, whether or not a newer log follows.
        if (!row.remove_only.empty() && below_newer(row)) {
            alone.add_row({row.file_name, typed_in_this_folder(report.game_dir, row.remove_only)});
            ++alone_rows;
        }
        if (!row.forget.empty()) {
            forget.add_row({row.file_name, typed_in_this_folder(report.game_dir, row.forget)});
            // Reads the header without a test, so a row may carry a `forget` command only if its
            // header was read.
            text += row.file_name + " records a patch that " + row.header->archive_name +
                    " no longer holds, as after a game update replaced the archive: a reversal "
                    "keeps it, and forgetting it moves it to " +
                    with_native_separators(join_path(report.tools, "forgotten")) +
                    " without touching the archive\n";
        }
    }
    // Both tables are made up front but shown only when they have rows. For the first a counter
    // tells; for the second `text` does, as it gains a line with each row added.
    std::string tables = alone_rows > 0 ? alone.text() : std::string();
    if (!text.empty()) {
        tables += forget.text();
    }
    return tables + text;
}

// What the command that `logs` was asked about would do.
std::string forecast_text(const LogsReport& report) {
    // Needs report.forecast to be set; logs_text tests that before it calls this.
    const CommandForecast& forecast = *report.forecast;
    // Typed as it would be where the user reads it, so that it runs when pasted.
    const std::string typed =
        "Typed now in this folder, " + typed_in_this_folder(report.game_dir, forecast.command);
    if (forecast.goes_through) {
        return typed + " would go through: " + forecast.message + "\n";
    }
    // The pointer to the advice above is added for the code would_keep alone, and only if some row
    // has advice to point to.
    const bool kept = forecast.code == "would_keep" && any_next(report);
    return typed + " would be refused (" + forecast.code + "): " + forecast.message +
           (kept ? ". What to do about each log it keeps is said above" : "") + "\n";
}

// What the row's log gets: from the full reversal, or from the forecast command.
LogAction shown_action(const LogsReport& report, const LogRow& row) {
    // With a forecast, the row's own action no longer applies, since it belongs to a full
    // reversal. A log that the forecast does not mention is left as it is, and a missing one has
    // no action at all.
    if (!report.forecast) {
        return row.action;
    }
    for (const auto& [index, action] : report.forecast->actions) {
        if (index == row.index) {
            return action;
        }
    }
    return row.state == LogRowState::missing ? LogAction::none : LogAction::leave;
}

// The command for each log, when there are several to choose between.
std::string undo_down_to_text(const LogsReport& report) {
    std::size_t choices = 0;
    for (const LogRow& row : report.rows) {
        // inspect_logs leaves undo_down_to empty for missing logs, so gaps do not count as
        // choices. Two logs with a gap between them give 2, and the table is shown.
        choices += row.undo_down_to.empty() ? 0 : 1;
    }
    if (choices < 2) {
        return {};
    }
    Table table({{"undo down to"}, {"type in this folder"}});
    for (const LogRow& row : report.rows) {
        if (!row.undo_down_to.empty()) {
            table.add_row({row.file_name, typed_in_this_folder(report.game_dir, row.undo_down_to)});
        }
    }
    return table.text();
}

// Keeps the same keys whether the command goes through or not: `refusal` is null or an object, and
// an empty command becomes null. A request that is neither `only` nor `forget` is written as
// "down_to".
Json forecast_json(const LogsReport& report, const CommandForecast& forecast) {
    Json document;
    document["asked"] = forecast.request.kind == ForecastRequest::Kind::only     ? "only"
                        : forecast.request.kind == ForecastRequest::Kind::forget ? "forget"
                                                                                 : "down_to";
    document["log"] = forecast.request.log;
    document["command"] = forecast.command.empty() ? Json(nullptr) : Json(forecast.command);
    document["run_in"] = with_native_separators(report.game_dir);
    document["goes_through"] = forecast.goes_through;
    if (forecast.goes_through) {
        document["refusal"] = nullptr;
    } else {
        document["refusal"] = {
            {"code", forecast.code},
            {"log", forecast.blocking.empty() ? Json(nullptr) : Json(forecast.blocking)},
            {"position", forecast.position ? Json(*forecast.position) : Json(nullptr)}};
    }
    Json actions = Json::array();
    // Lists just the logs the forecast names. The "leave" that shown_action fills in for the
    // others in the text has no entry here.
    for (const auto& [index, action] : forecast.actions) {
        actions.push_back({{"file", patch_log_name(index)}, {"action", action_code(action)}});
    }
    document["actions"] = std::move(actions);
    document["message"] = forecast.message;
    return document;
}

// Every member of the receipt: the seven arguments as given and as resolved
// are what makes the same patch again, the seventh included.
Json receipt_json(const std::optional<ReceiptInfo>& info) {
    if (!info) {
        return nullptr;
    }
    const Receipt& receipt = info->receipt;
    // The reader takes only receipts with all seven of each.
    const auto argument = [](const std::vector<std::string>& list, std::size_t i) {
        return i < list.size() ? Json(list[i]) : Json(nullptr);
    };
    Json entry;
    entry["format"] = receipt_format;
    entry["patch_id"] = receipt.patch_id;
    entry["time"] = receipt.time;
    entry["tool_version"] = receipt.tool_version;
    entry["arguments"] = receipt.arguments;
    entry["resolved"] = receipt.resolved;
    // The indexes count from 0, so 1 is the second argument and 6 the seventh. The source DRM and
    // the block are taken as resolved, the section and the additional argument as they were given;
    // the full lists above hold both forms.
    entry["source_drm"] = argument(receipt.resolved, 1);
    entry["section"] = argument(receipt.arguments, 2);
    entry["asset"] = receipt.asset;
    entry["block"] = argument(receipt.resolved, 4);
    entry["additional"] = argument(receipt.arguments, 6);
    // A name that is empty or not a plain file name is written as null, the same rule logs_json
    // applies to the name in a log's header.
    const bool named = !receipt.archive_name.empty() && is_plain_file_name(receipt.archive_name);
    entry["archive"] = named ? Json(receipt.archive_name) : Json(nullptr);
    entry["size_before"] = receipt.original_size;
    entry["size_after"] = receipt.patched_size;
    entry["block_offset"] = receipt.block_offset;
    entry["block_size"] = receipt.block_size;
    entry["block_hash"] = receipt.block_hash;
    entry["records"] = receipt.records;
    entry["log_hash"] = receipt.log_hash;
    if (receipt.removal) {
        entry["removal"] = {{"time", receipt.removal->time},
                            {"tool_version", receipt.removal->tool_version},
                            {"archive_size", receipt.removal->archive_size},
                            {"newer_logs", receipt.removal->newer_logs}};
    } else {
        entry["removal"] = nullptr;
    }
    entry["log_matches"] = info->log_matches;
    return entry;
}

} // namespace

// These names go into both the text table and the JSON `state`, so changing one changes both
// outputs. Note the hyphen in "partly-undone", where the reasons and action codes use underscores.
const char* row_state_name(LogRowState state) {
    switch (state) {
    case LogRowState::applied:
        return "applied";
    case LogRowState::interrupted:
        return "interrupted";
    case LogRowState::partly_undone:
        return "partly-undone";
    case LogRowState::undone:
        return "undone";
    case LogRowState::changed:
        return "changed";
    case LogRowState::damaged:
        return "damaged";
    case LogRowState::blocked:
        return "blocked";
    case LogRowState::empty:
        return "empty";
    case LogRowState::missing:
        return "missing";
    case LogRowState::removed:
        return "removed";
    }
    return "?";
}

// Two codes differ from their enum names: `remove` deletes the log and is written "delete", while
// `mark_removed` is the removal of one patch and is written "remove_alone". `none` gives an empty
// string, for which logs_json puts null in a log's entry.
const char* action_code(LogAction action) {
    switch (action) {
    case LogAction::restore_and_delete:
        return "restore_and_delete";
    case LogAction::remove:
        return "delete";
    case LogAction::restore_and_keep:
        return "restore_and_keep";
    case LogAction::keep:
        return "keep";
    case LogAction::mark_removed:
        return "remove_alone";
    case LogAction::forget:
        return "forget";
    case LogAction::leave:
        return "leave";
    case LogAction::none:
        break;
    }
    return "";
}

const char* action_words(LogAction action) {
    switch (action) {
    case LogAction::restore_and_delete:
        return "restore, delete the log";
    case LogAction::remove:
        return "delete the log";
    case LogAction::restore_and_keep:
        return "restore, keep the log";
    case LogAction::keep:
        return "keep the log";
    case LogAction::mark_removed:
        return "write its old values back, keep the log as removed";
    case LogAction::forget:
        return "move the log to Tools/forgotten";
    case LogAction::leave:
        return "leave it as it is";
    case LogAction::none:
        return "-";
    }
    return "?";
}

// Stops only when a folder cannot be read. A missing Tools folder is an answer rather than a
// failure: the report comes back done with tools_found false, and logs_status then counts it as a
// problem, or by the forecast if one was asked for.
Staged<LogsReport> inspect_logs(const std::string& game_dir,
                                const std::optional<ForecastRequest>& request) {
    LogsReport report;
    report.game_dir = game_dir;
    report.tools = with_native_separators(join_path(game_dir, "Tools"));
    // The entries themselves are not used. Reading them first tells a wrong game path apart from a
    // game folder that merely lacks Tools, which gets its own message further down.
    const platform::Result<std::vector<std::string>> game = platform::directory_entries(game_dir);
    if (!game.ok()) {
        return Staged<LogsReport>::stopped(
            formatted("Cannot read the game folder %s (%s)\n%s. Check the path, and run again\n",
                      game_dir.c_str(), game.status.reason().c_str(), nothing_changed));
    }
    // The path used for file access. report.tools holds the same folder with native separators,
    // for the user to read.
    const std::string tools = join_path(game_dir, "Tools");
    const platform::Result<LogFolder> folder = list_log_folder(tools);
    if (!folder.ok()) {
        const platform::Problem problem = folder.status.problem();
        if (problem == platform::Problem::not_found || problem == platform::Problem::not_regular) {
            report.no_tools_pointer = where_the_game_folder_is(
                game_dir, with_native_separators(game_dir),
                [](const std::string& above) { return inspect_logs_arguments(above); });
            if (request) {
                // There is nothing to walk, so the forecast gets inputs that name the game folder
                // and leave the rest at their defaults. forecast_command has to manage without
                // leftovers, logs or steps in this case.
                ForecastInputs none;
                none.game_dir = game_dir;
                report.forecast = forecast_command(report, none, *request);
            }
            return Staged<LogsReport>::done(std::move(report));
        }
        return Staged<LogsReport>::stopped(
            formatted("Cannot read the folder %s (%s)\n%s. Check that the folder can be read, "
                      "and run again\n",
                      report.tools.c_str(), folder.status.reason().c_str(), nothing_changed));
    }
    report.tools_found = true;
    report.tools_held = folder_held_by_a_run(tools);
    const platform::Status writable = platform::can_write_in(tools);
    // Told only when there are logs, as otherwise nothing would have to be deleted. The medium
    // below gets `writable` in any case.
    if (!writable.ok() && !folder.value->indexes.empty()) {
        report.tools_unwritable = writable.reason();
    }

    // One object opens the archives for every medium made here. The lambdas below hold it by
    // reference, so it must outlive the medium and all uses of `inputs`.
    ArchivesToForecast archives(archive_held_by_a_run);
    ForecastMedium medium(writable,
                          [&archives](const std::string& path) { return archives.open(path); });
    // The reversal tidies Tools before its walk, and walks the logs as tidied.
    const LeftoverPlan leftovers =
        judge_leftovers(full_folder_path(game_dir), tools, *folder.value, medium);
    report.leftover_verdicts = leftovers.verdicts;
    report.leftovers_undecided = leftovers.undecidable;
    for (const LeftoverVerdict& verdict : leftovers.verdicts) {
        // report.leftovers names just the files that would be removed; the recovered and foreign
        // ones are found in leftover_verdicts alone.
        if (verdict.kind == LeftoverVerdict::Kind::removed) {
            report.leftovers.push_back(verdict.name);
        }
    }
    // Has to come before walk_logs, which is given leftovers.after: the medium and the list of
    // logs must describe the same tidied folder.
    medium.tidied_by(leftovers, tools);
    std::vector<LogRow> rows;
    std::vector<WalkStep> steps;
    Rows observer(rows, steps);
    std::vector<KnownLog> logs;
    // Fills three lists in one go: `rows` and `steps` through the observer, and `logs` through the
    // last argument. The forecasts below need the last two.
    walk_logs(game_dir, tools, leftovers.after, medium, observer, {}, &logs);
    if (!leftovers.undecidable.empty()) {
        // The reversal stops before its walk, and keeps every log.
        for (LogRow& row : rows) {
            if (row.state != LogRowState::missing) {
                row.action = LogAction::keep;
            }
        }
    }
    // Asked after the walk, since it is the walk that opens the archives.
    report.archive_held = archives.held();
    // The walk goes newest first; the table lists the logs in index order.
    std::reverse(rows.begin(), rows.end());
    for (LogRow& row : rows) {
        if (row.state != LogRowState::missing) {
            row.undo_down_to = suggested_undo_down_to(game_dir, row.file_name).arguments;
        }
    }
    // From here on the rows live in the report, because offer_commands and the advice loop work on
    // them there. `rows`, to which the observer still refers, must not be used again.
    report.rows = std::move(rows);

    // Holds pointers to locals of this function and lambdas that capture them by reference. It is
    // good only until inspect_logs returns and must not be stored in the report.
    ForecastInputs inputs;
    inputs.game_dir = game_dir;
    inputs.tools = tools;
    inputs.leftovers = &leftovers;
    inputs.logs = &logs;
    inputs.steps = &steps;
    inputs.tools_writable = writable;
    // Makes a new medium for each forecast, tidied the same way as the first, so that one forecast
    // does not start from the state another has left behind.
    inputs.new_medium = [&] {
        auto fresh = std::make_unique<ForecastMedium>(
            writable, [&archives](const std::string& path) { return archives.open(path); });
        fresh->tidied_by(leftovers, tools);
        return fresh;
    };
    // Null says that the archive cannot be opened. Otherwise the pointer is borrowed from
    // `archives`, and the caller must not free it.
    inputs.archive_now = [&archives](const std::string& path) -> const ByteSource* {
        const platform::Result<const ByteSource*> opened = archives.open(path);
        return opened.ok() ? *opened.value : nullptr;
    };
    // Must run before the advice loop: advice_for is told whether the row has a `forget` command,
    // and row_of leaves that field empty.
    offer_commands(report, inputs);
    const Suggestions here{game_dir, false};
    // With undecided leftovers the reversal reaches no log, so an empty list stands in for the
    // steps and no row gets advice. Steps and rows are matched by index, since only the rows were
    // reversed.
    for (const WalkStep& step : leftovers.undecidable.empty() ? steps : std::vector<WalkStep>{}) {
        for (LogRow& row : report.rows) {
            if (step.kind != StepKind::missing && row.index == step.index &&
                row.state != LogRowState::missing) {
                row.next = advice_for(step, here, !row.forget.empty()).next;
            }
        }
    }
    if (request) {
        report.forecast = forecast_command(report, inputs, *request);
    }
    return Staged<LogsReport>::done(std::move(report));
}

// Goes through the rows from last to first, the way a reversal would. Suppose log 3 is restored
// and deleted, log 2 is kept and stops the reversal, and log 1 lies below: then `kept` names 2,
// stops_at is 2, and not_reached names 1.
ReversalForecast forecast_reversal(const LogsReport& report) {
    ReversalForecast forecast;
    forecast.command = suggested_reversal(report.game_dir).display;
    bool stopped = false;
    for (auto row = report.rows.rbegin(); row != report.rows.rend(); ++row) {
        if (row->state == LogRowState::missing) {
            continue;
        }
        // Past the stop a log is listed as not reached, whatever its own action says, so that no
        // log is counted both as kept and as not reached.
        if (stopped) {
            forecast.not_reached.push_back(row->file_name);
            continue;
        }
        if (row->action == LogAction::keep || row->action == LogAction::restore_and_keep) {
            // The same log goes into two lists: with its state in brackets for the summary
            // sentence, and as a bare file name for the JSON.
            forecast.kept.push_back(row->file_name + " (" + row_state_name(row->state) + ")");
            forecast.kept_logs.push_back(row->file_name);
        }
        if (row->stops_reversal) {
            forecast.stops_at = row->file_name;
            stopped = true;
        }
    }
    // A Tools folder without any log passes this test, so logs_status gives all_well for it, while
    // a game folder without Tools does not pass.
    forecast.restores_everything = report.tools_found && forecast.kept.empty() &&
                                   !forecast.stops_at && !report.tools_held &&
                                   report.leftovers_undecided.empty();
    return forecast;
}

// A run at work comes first, since what was read may change under it. After that a forecast, if
// asked for, decides alone: a command that goes through is all well even when a full reversal
// would keep some log.
ExitStatus logs_status(const LogsReport& report) {
    if (report.tools_held || report.archive_held) {
        return ExitStatus::run_in_progress;
    }
    if (report.forecast) {
        return report.forecast->goes_through ? ExitStatus::all_well : ExitStatus::problem_found;
    }
    return forecast_reversal(report).restores_everything ? ExitStatus::all_well
                                                         : ExitStatus::problem_found;
}

std::string logs_text(const LogsReport& report) {
    // A forecast takes the place of the summary, so the text closes with the answer to the command
    // asked about. logs_json gives both.
    const auto last_line = [&report] {
        return report.forecast ? forecast_text(report) : summary_line(report) + "\n";
    };
    if (report.rows.empty()) {
        return leftovers_text(report) + last_line();
    }
    Table table({{"log"},
                 {"archive"},
                 {"size before", Table::Align::right},
                 {"size after", Table::Align::right},
                 {"records", Table::Align::right},
                 {"state"},
                 {report.forecast ? "the command now would" : "a reversal now would"}});
    for (const LogRow& row : report.rows) {
        // Without a header the value stays unset and is shown as a dash, so an unread size cannot
        // be mistaken for 0.
        const std::optional<std::int64_t> before =
            row.header ? std::optional<std::int64_t>(row.header->original_size) : std::nullopt;
        const std::optional<std::int64_t> after =
            row.header ? std::optional<std::int64_t>(row.header->patched_size) : std::nullopt;
        const std::optional<std::int64_t> records =
            row.records ? std::optional<std::int64_t>(*row.records) : std::nullopt;
        const std::string archive =
            row.header && !row.header->archive_name.empty() ? row.header->archive_name : "-";
        const LogAction action = shown_action(report, row);
        std::string words = action_words(action);
        // Left out when a forecast was asked for, because the column then speaks of that command
        // and not of the choices the user has.
        if (!report.forecast && !row.forget.empty()) {
            words += "; or forget it";
        }
        table.add_row({name_cell(row), archive, number_or_dash(before), number_or_dash(after),
                       number_or_dash(records), state_cell(row), words});
    }
    // The order of the parts matters: the closing line may say that advice or a row's reason
    // stands "above", so the table and the next steps have to be in the text before it.
    std::string text =
        "Patch logs in " + report.tools + ":\n" + table.text() + undo_down_to_text(report);
    text += other_commands_text(report);
    text += next_steps_text(report);
    text += leftovers_text(report);
    return text + last_line();
}

// Each log gets the same set of keys, with null where a value is not known or does not apply, so a
// reader need not test whether a key exists.
Json logs_json(const LogsReport& report) {
    Json logs = Json::array();
    for (const LogRow& row : report.rows) {
        Json entry;
        entry["file"] = row.file_name;
        entry["index"] = row.index;
        entry["last_index"] = row.last_index;
        const bool named = row.header && !row.header->archive_name.empty() &&
                           is_plain_file_name(row.header->archive_name);
        entry["archive"] = named ? Json(row.header->archive_name) : Json(nullptr);
        entry["archive_path"] = row.archive_path.empty() ? Json(nullptr) : Json(row.archive_path);
        entry["size_before"] = row.header ? Json(row.header->original_size) : Json(nullptr);
        entry["size_after"] = row.header ? Json(row.header->patched_size) : Json(nullptr);
        entry["records"] = or_null(row.records);
        entry["state"] = row_state_name(row.state);
        entry["reason"] = row.reason.empty() ? Json(nullptr) : Json(row.reason);
        entry["position"] = or_null(row.position);
        entry["archive_size"] = or_null(row.archive_size);
        entry["line"] = or_null(row.line);
        entry["detail"] = row.detail.empty() ? Json(nullptr) : Json(row.detail);
        // This is the action of a full reversal even when another command was asked about; that
        // command's actions stand under `forecast`.
        entry["action"] =
            row.action == LogAction::none ? Json(nullptr) : Json(action_code(row.action));
        entry["stops_reversal"] = row.stops_reversal;
        entry["receipt"] = receipt_json(row.receipt);
        entry["undo_down_to"] = row.undo_down_to.empty() ? Json(nullptr) : Json(row.undo_down_to);
        entry["remove_only"] = row.remove_only.empty() ? Json(nullptr) : Json(row.remove_only);
        entry["forget"] = row.forget.empty() ? Json(nullptr) : Json(row.forget);
        const bool removed = row.state == LogRowState::removed;
        // For a removed patch the list may be empty, which says that it waits for no log. Null
        // says that the question does not apply to this row.
        entry["waits_for"] = removed ? Json(row.waits_for) : Json(nullptr);
        entry["unused_region"] =
            removed && row.unused_region
                ? Json{{"offset", row.unused_region->first}, {"size", row.unused_region->second}}
                : Json(nullptr);
        entry["next"] = row.next.empty() ? Json(nullptr) : Json(row.next);
        logs.push_back(std::move(entry));
    }
    // Worked out from the same rows as the text summary. `keeps` takes the bare names, as each
    // log's state is already in its own entry.
    const ReversalForecast forecast = forecast_reversal(report);
    Json reversal;
    reversal["restores_every_log"] = forecast.restores_everything;
    reversal["keeps"] = forecast.kept_logs;
    reversal["stops_at"] = or_null(forecast.stops_at);
    reversal["not_reached"] = forecast.not_reached;
    reversal["command"] = suggested_reversal(report.game_dir).arguments;
    reversal["run_in"] = with_native_separators(report.game_dir);

    Json document = json_document();
    document["game_dir"] = with_native_separators(report.game_dir);
    document["tools"] = report.tools;
    document["tools_found"] = report.tools_found;
    document["tools_unwritable"] =
        report.tools_unwritable.empty() ? Json(nullptr) : Json(report.tools_unwritable);
    // The same two flags that make logs_status return run_in_progress, so the document and the
    // exit status agree.
    document["run_in_progress"] = report.tools_held || report.archive_held;
    document["leftovers"] = report.leftovers;
    Json verdicts = Json::array();
    for (const LeftoverVerdict& verdict : report.leftover_verdicts) {
        Json entry;
        entry["file"] = verdict.name;
        entry["verdict"] = verdict.kind == LeftoverVerdict::Kind::recovered ? "recover"
                           : verdict.kind == LeftoverVerdict::Kind::removed ? "remove"
                                                                            : "leave";
        entry["reason"] = verdict.code;
        entry["detail"] = verdict.why;
        entry["as"] =
            verdict.kind == LeftoverVerdict::Kind::recovered ? Json(verdict.as) : Json(nullptr);
        verdicts.push_back(std::move(entry));
    }
    document["leftover_verdicts"] = std::move(verdicts);
    document["leftovers_undecided"] =
        report.leftovers_undecided.empty() ? Json(nullptr) : Json(report.leftovers_undecided);
    document["logs"] = std::move(logs);
    document["reversal"] = std::move(reversal);
    document["forecast"] =
        report.forecast ? forecast_json(report, *report.forecast) : Json(nullptr);
    // Describes the full reversal in any case. The sentence about a command asked for is the
    // `message` inside `forecast`.
    document["summary"] = summary_line(report);
    return document;
}

} // namespace cdrm::inspect
