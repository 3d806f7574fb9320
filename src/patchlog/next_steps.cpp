/*
 * Turns the outcome of an undo walk into words for the user: what a step's result means, what to
 * do next, and a closing line for the whole walk. Advice is chosen by the step's kind, then for a
 * kept log by its receipt, and only then by the judgement of the archive. An empty text means that
 * the step's own message already says enough or that there is nothing to do. The closing line is
 * also used for a forecast, where the same facts are put in the conditional.
 */
#include "patchlog/next_steps.h"

#include "patchlog/archive_path.h"
#include "patchlog/log_format.h"
#include "patchlog/log_judgement.h"
#include "support/another_run.h"
#include "support/suggested_commands.h"
#include "support/text.h"

#include <algorithm>
#include <set>

namespace cdrm {
namespace {

using platform::Problem;

// Changes only the letters a to z, so a text that starts with a digit, a quote or a non-ASCII byte
// comes back as it was.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

// Where the inspector shows what the message says, for the tool's words.
std::string shown_by_the_inspector(const WalkStep& step, const Suggestions& s) {
    // Begins with "; " because it is added to the end of a sentence that has no full stop yet.
    if (!s.by_the_tool) {
        return {};
    }
    return formatted("; cdrm_inspect logs shows what it found in the row of %s (type in this "
                     "folder: %s)",
                     patch_log_name(step.index).c_str(), s.inspect().c_str());
}

// A log whose patch something else overwrote: a game update, or a repair.
std::string after_an_update(const WalkStep& step, const Suggestions& s,
                            std::optional<bool> may_forget) {
    // Starts in small letters because it also follows "Otherwise" in the longer text below;
    // standing alone, it is capitalised.
    const std::string repair = "the game's repair (verify its files) puts the archive back as it "
                               "was before the patch; then run the undo again, and it deletes "
                               "the log";
    // Forgetting is left out only when `may_forget` holds false. Without a value the command is
    // still offered, as it is for true.
    if (may_forget && !*may_forget) {
        return capitalised(repair);
    }
    return "After a game update the patch is gone with the old archive: to forget the log, type "
           "in this folder: " +
           s.forget(patch_log_name(step.index)) + ". Otherwise " + repair;
}

// Serves both a log that cannot be read as one and a log that its receipt shows to be edited,
// since the way out is the same.
const char* const damaged_log =
    "Put back the log as the patch wrote it, if you have a copy, and run the undo again. Without "
    "one the tool cannot undo its patch: the game's repair (verify its files) puts back the "
    "game's archives, and the log may then be moved out of Tools by hand";

std::string no_archive_advice(const WalkStep& step, const Suggestions& s) {
    // No failed call lies behind this step, so the cause is either a path longer than
    // `max_archive_path` or a newer log of the same archive that was kept.
    if (step.problem.ok()) {
        return step.archive_path.size() > max_archive_path
                   ? "Move the game to a shorter path, and run the undo there"
                   : "Once what kept the newer log of that archive is seen to, run the undo again";
    }
    switch (step.problem.problem()) {
    case Problem::busy:
        return {}; // its message says to try again
    case Problem::held:
        return held_by_another_program;
    case Problem::not_found:
        return "Put the archive back in the game folder (the game's repair does), and run the "
               "undo again; if the game has no such archive any more, forget the log: type in "
               "this folder: " +
               s.forget(patch_log_name(step.index));
    // Other failures are answered as trouble with writing, the one cause the user can check for.
    default:
        return "Check that the archive can be written (not read-only, on a drive that can be "
               "written), and run the undo again";
    }
}

StepAdvice judged_advice(const WalkStep& step, const Suggestions& s,
                         std::optional<bool> may_forget) {
    // Needs a step that has a judgement; `advice_for` makes sure of that before calling.
    const Judgement& judgement = *step.judgement;
    if (needs_undo(judgement.state)) {
        return {}; // the undo failed, and its message says what then
    }
    // A log removed alone leaves its block in place until the newer logs of its archive are
    // undone. An archive larger than this log's patched size, say 9000 bytes against 5000, is then
    // expected, so it must be caught before the general size case blames a game update.
    if (step.removed && judgement.state == LogState::size_mismatch && step.summary &&
        judgement.archive_size > step.summary->header.patched_size) {
        return {{}, "It is undone with them once what keeps them is seen to"};
    }
    switch (judgement.state) {
    case LogState::size_mismatch: {
        const LogHeader& header = step.summary->header;
        // The size is cast because `%lld` takes a long long, which `std::int64_t` need not be.
        return {formatted("The archive has %lld bytes, and %s says it had %u before the patch and "
                          "%u after it: something else has changed the archive since, most often "
                          "a game update, the game's repair or a patch whose log is gone. The log "
                          "was kept and nothing was changed",
                          static_cast<long long>(judgement.archive_size), step.path.c_str(),
                          unsigned{header.original_size}, unsigned{header.patched_size}) +
                    shown_by_the_inspector(step, s),
                after_an_update(step, s, may_forget)};
    }
    case LogState::changed:
        return {"Something other than this tool has written there since the patch, most often a "
                "game update or another mod tool" +
                    shown_by_the_inspector(step, s),
                after_an_update(step, s, may_forget)};
    case LogState::not_as_left:
        return {"Something other than this tool has written behind the archive's old end since "
                "the patch, most often a game update" +
                    shown_by_the_inspector(step, s),
                after_an_update(step, s, may_forget)};
    case LogState::unreadable:
        return {{},
                "Check that both can be read (a failing disk shows in the system's logs), and run "
                "the undo again"};
    // Of the states not handled above only `undone` is left, and it needs no advice.
    default:
        return {};
    }
}

// The advice for a log whose undo is done, or not needed, and that could not be deleted.
std::string deletion_advice(const WalkStep& step) {
    // Speaks up only when the file is held open by another program. A log kept on purpose for a
    // newer one gets no advice, even if some problem is recorded with it.
    if (step.deleted || step.kept_for_newer || step.problem.problem() != Problem::held) {
        return {};
    }
    return "Another program has it open: close it, and the next undo deletes it";
}

} // namespace

std::string Suggestions::typed(const std::vector<std::string>& arguments) const {
    return typed_in_this_folder(game_dir, arguments);
}

std::string Suggestions::undo(const std::string& log_name) const {
    return typed(undo_arguments(game_dir, log_name));
}

std::string Suggestions::forget(const std::string& log_name) const {
    return typed(log_command_arguments(game_dir, log_name, "forget"));
}

std::string Suggestions::inspect() const {
    return typed(inspect_logs_arguments(game_dir));
}

// In the results below, the first text is what the finding means and the second what to do next; a
// step may fill either, both or neither.
StepAdvice advice_for(const WalkStep& step, const Suggestions& s, std::optional<bool> may_forget) {
    switch (step.kind) {
    case StepKind::missing:
        return {};
    case StepKind::unopenable:
        return {{},
                step.problem.problem() == Problem::held
                    ? "Another program has it open: close it and run the undo again"
                    : "Check that it can be read, and run the undo again"};
    case StepKind::empty:
        // An empty log that was not deleted although nothing failed is treated as a link, which
        // the user has to move away; if a deletion failed, the advice follows from that failure.
        if (!step.deleted && step.problem.ok()) {
            return {{}, "Move the link out of Tools, and run the undo again"};
        }
        return {{}, deletion_advice(step)};
    case StepKind::damaged:
        return {{}, damaged_log};
    case StepKind::no_archive:
        return {{}, no_archive_advice(step, s)};
    case StepKind::kept:
        // The receipt comes first: unless it agrees, its verdict settles the advice and the
        // archive's judgement is not looked at.
        switch (step.receipt_verdict) {
        case ReceiptVerdict::unreadable:
            return {{},
                    "Put back the receipt as the patch wrote it, if you have a copy, and run the "
                    "undo again; if you trust the log as it is, move the receipt out of Tools, "
                    "and the undo goes by the log alone"};
        case ReceiptVerdict::log_edited:
            return {{}, damaged_log};
        case ReceiptVerdict::block_replaced:
            return {"Something other than this tool has written over the block since the patch, "
                    "most often a game update" +
                        shown_by_the_inspector(step, s),
                    after_an_update(step, s, may_forget)};
        case ReceiptVerdict::other_folder:
            return {}; // its message says where to run it
        case ReceiptVerdict::agrees:
            break;
        }
        // A step may have been kept before its archive was judged; there is then nothing to add to
        // its message.
        return step.judgement ? judged_advice(step, s, may_forget) : StepAdvice{};
    case StepKind::restored:
    case StepKind::already_undone:
        return {{}, deletion_advice(step)};
    }
    // Reached only by a value that none of the cases names.
    return {};
}

std::string advice_lines(const StepAdvice& advice) {
    std::string lines;
    // An empty part adds no line, so advice without content yields an empty string rather than
    // blank lines.
    for (const std::string* part : {&advice.meaning, &advice.next}) {
        if (!part->empty()) {
            lines += *part + "\n";
        }
    }
    return lines;
}

std::string walk_end_line(const std::vector<KnownLog>& logs, const std::vector<WalkStep>& steps,
                          const WalkScope& scope, const Suggestions& s, bool forecast) {
    std::vector<std::string> undone;
    std::vector<std::string> kept;
    std::set<std::string> archives;
    std::set<int> deleted;
    bool wrote = false;
    // Points into `steps`, which outlives this call's use of it; if several steps stop, the last
    // one counts.
    const WalkStep* stopped = nullptr;
    for (const WalkStep& step : steps) {
        // A missing log was neither undone nor kept, so it appears in no list.
        if (step.kind == StepKind::missing) {
            continue;
        }
        const std::string name = patch_log_name(step.index);
        wrote = wrote || step.kind == StepKind::restored;
        // Deletion decides, not restoring: a log whose archive was restored but whose file could
        // not be deleted is listed as kept. `wrote` still remembers the restoring, so the text
        // does not claim that no archive was changed.
        if (step.deleted) {
            undone.push_back(name);
            deleted.insert(step.index);
        } else {
            kept.push_back(name);
        }
        if ((step.kind == StepKind::restored || step.kind == StepKind::already_undone) &&
            step.summary) {
            // A set, so an archive with three undone logs is named once, and the names come out
            // sorted.
            archives.insert(step.summary->header.archive_name);
        }
        if (step.stops) {
            stopped = &step;
        }
    }
    // The walk goes newest first; the lists name the logs in index order.
    std::reverse(undone.begin(), undone.end());
    std::reverse(kept.begin(), kept.end());
    const char* const would = forecast ? "would be " : "";
    // One kept log or one stop is enough for this branch; below it every step that was not missing
    // has been deleted.
    if (!kept.empty() || stopped != nullptr) {
        std::string line;
        // The forecast starts in small letters and ends without full stop or line break, since it
        // is returned as a fragment for the caller to place.
        if (!undone.empty()) {
            line = (forecast ? "would be undone and deleted: "
                             : "Not everything was undone. Undone and deleted: ") +
                   spoken_list(undone);
        } else {
            line = forecast ? "nothing would be undone"
                   : wrote  ? "No log was deleted"
                            : "Nothing was undone, and no archive was changed";
        }
        if (!kept.empty()) {
            // True only in a real run that deleted nothing. The text then reads "No log was
            // deleted. Kept, as said above: ..."; otherwise the part is joined with a semicolon
            // and stays in small letters.
            const bool first = undone.empty() && !forecast;
            line += std::string(first ? ". " : "; ") +
                    (forecast ? "would be kept"
                     : first  ? "Kept, as said above"
                              : "kept, as said above") +
                    ": " + spoken_list(kept);
        }
        if (stopped != nullptr) {
            std::vector<std::string> not_reached;
            for (const KnownLog& log : logs) {
                // The walk runs from high indices to low, so a stop at 3 leaves 0, 1 and 2
                // unreached. Those outside the scope were not going to be undone anyway and are
                // not named.
                if (log.index < stopped->index && scope.covers(log.index)) {
                    not_reached.push_back(patch_log_name(log.index));
                }
            }
            line += formatted("; %s at %s", forecast ? "would stop" : "stopped",
                              patch_log_name(stopped->index).c_str());
            if (!not_reached.empty()) {
                line += ", before " + spoken_list(not_reached);
            }
        }
        if (forecast) {
            return line;
        }
        return line +
               ". Once that is seen to, run the same command again; to see where the game "
               "stands, type in this folder: " +
               s.inspect() + "\n";
    }
    // Built from all known logs, not from the steps: a walk over part of the logs can finish well
    // and still leave others in Tools.
    std::vector<std::string> remaining;
    for (const KnownLog& log : logs) {
        if (deleted.count(log.index) == 0) {
            remaining.push_back(patch_log_name(log.index) +
                                (log.removed() ? " (removed alone, its block waiting for the "
                                                 "newer logs of its archive)"
                                               : ""));
        }
    }
    std::string line;
    if (remaining.empty()) {
        // Only empty logs, which hold nothing to undo, may have been deleted.
        const std::vector<std::string> names(archives.begin(), archives.end());
        // Without an archive name the line must not claim that something was restored.
        line = names.empty()
                   ? formatted("no patch log %s left in Tools", forecast ? "would be" : "is")
                   : formatted("every patch log in Tools %s undone and deleted, and %s restored",
                               forecast ? "would be" : "was", spoken_list(names).c_str());
        line += forecast ? ": nothing would remain to undo" : ": nothing remains to undo";
    } else {
        // `would` goes before both halves: a forecast reads "would be undone and deleted: ...;
        // would be left in Tools: ...", while a real run drops it.
        line = formatted("%sundone and deleted: %s; %sleft in Tools: %s", would,
                         undone.empty() ? "none" : spoken_list(undone).c_str(), would,
                         spoken_list(remaining).c_str());
    }
    if (forecast) {
        return line;
    }
    // The suggested command names the log of index 0, whichever logs are left. A forecast has
    // returned by now, so it suggests no command here.
    if (!remaining.empty()) {
        line += ". To undo what is left, type in this folder: " + s.undo(patch_log_name(0));
    }
    return "Done: " + line + "\n";
}

} // namespace cdrm
