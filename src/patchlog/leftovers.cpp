/*
 * Decides what becomes of the half-made logs, half-made receipts, receipts without a log and
 * foreign entries that a LogFolder lists, then carries that out. judge_leftovers only reads: it
 * ties each half-made log to a receipt by the hash of its text, asks the archive whether the patch
 * shows, and fills a LeftoverPlan with verdicts, moves and the folder as it will be afterwards.
 * carry_out_leftovers does the moves of that plan first, the removals next and the sync of the
 * folder last. It does not look at `undecidable`, so that has to be checked before it is called.
 */
#include "patchlog/leftovers.h"

#include "patchlog/archive_path.h"
#include "patchlog/log_format.h"
#include "patchlog/log_judgement.h"
#include "patchlog/log_moves.h"
#include "patchlog/patch_log.h"
#include "patchlog/receipt.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>

namespace cdrm {
namespace {

// A receipt in Tools, read to be matched with a half-made log.
struct ReceiptSeen {
    std::string name;
    // Stays as constructed when the file could not be opened, so it then matches no log.
    ReceiptFile file;
    bool readable = false; ///< it could be opened
    std::string open_problem;
};

// A half-made log whose patch its archive shows.
struct Holder {
    std::string name;
    // Hash of the whole log text, compared with the `log_hash` of receipts.
    std::string text_hash;
    std::string archive_path;
    LogState state = LogState::applied;
};

// Good for one run(), which moves the plan out at its end. It keeps references to its arguments,
// so it must not outlive them.
class Judge {
public:
    Judge(const std::string& game_dir, const std::string& tools, const LogFolder& folder,
          ReadMedium& medium)
        : game_dir_(game_dir), tools_(tools), folder_(folder), medium_(medium) {}

    LeftoverPlan run() {
        // `after` starts without the half-made files and orphans. verdict() puts back those that
        // stay as foreign, and place() adds the index of the recovered log.
        plan_.after = folder_;
        plan_.after.partials.clear();
        plan_.after.orphans.clear();
        // The receipts are read before any log is judged, because receipt_of() searches receipts_
        // and hands out pointers into it. The vector must not grow after this stage.
        for (const std::string& name : folder_.partials) {
            if (is_partial_receipt_name(name)) {
                receipts_.push_back(seen(name));
            }
        }
        for (const int index : folder_.orphans) {
            receipts_.push_back(seen(receipt_name(patch_log_name(index))));
        }
        for (const std::string& name : folder_.partials) {
            if (is_partial_log_name(name)) {
                judge_log_partial(name);
            }
        }
        // The index order of logs tells which patch is newer, and half-made names carry no such
        // order that is used here. With two holders none is placed, since a wrong order would undo
        // the patches in the wrong sequence.
        if (holders_.size() > 1) {
            std::vector<std::string> names;
            for (const Holder& holder : holders_) {
                names.push_back(in_tools(holder.name));
            }
            std::string list;
            for (const std::string& each : names) {
                list += (list.empty() ? "" : ", ") + each;
            }
            cannot_tell(formatted(
                "%s each hold the whole log of a patch that their archives show, and which of "
                "them came first cannot be told. They were kept and nothing was changed; give "
                "each the name of a log above every log there, the older patch the lower index, "
                "then run again",
                list.c_str()));
        } else if (holders_.size() == 1 && plan_.undecidable.empty()) {
            // A single holder is placed only if no other half-made log was left undecided, as that
            // one could hold a patch too and the order between them would be unknown.
            place(holders_.front());
        }
        for (const ReceiptSeen& receipt : receipts_) {
            // A receipt may have its verdict from its log already. One in replaced_ gets none:
            // judged as empty it would be listed for removal, and since removals follow the moves,
            // that would delete the receipt just moved to its name.
            if (!decided(receipt.name) &&
                std::find(replaced_.begin(), replaced_.end(), receipt.name) == replaced_.end()) {
                judge_receipt(receipt);
            }
        }
        for (const ForeignEntry& entry : folder_.foreign) {
            verdict(entry.name, LeftoverVerdict::Kind::foreign,
                    entry.kind == ForeignEntry::Kind::not_a_file
                        ? "a link, folder or special file, which the tool never makes"
                        : "a name the tool never makes",
                    entry.kind == ForeignEntry::Kind::not_a_file ? "not_a_file"
                                                                 : "not_a_tool_name");
        }
        // Sorting waits until here because place() changes the verdict it has just added through
        // `verdicts.back()`.
        std::sort(
            plan_.verdicts.begin(), plan_.verdicts.end(),
            [](const LeftoverVerdict& a, const LeftoverVerdict& b) { return a.name < b.name; });
        return std::move(plan_);
    }

private:
    std::string in_tools(const std::string& name) const { return join_path(tools_, name); }

    ReceiptSeen seen(const std::string& name) {
        ReceiptSeen receipt;
        receipt.name = name;
        platform::Result<ReadableFile> file = medium_.open_log(in_tools(name));
        receipt.readable = file.ok();
        if (file.ok()) {
            receipt.file = read_receipt_file(*file.value);
        } else {
            receipt.open_problem = file.status.reason();
        }
        return receipt;
    }

    // The first match wins. Half-made receipts were read before the orphans, so they are preferred
    // when two receipts carry the same hash.
    const ReceiptSeen* receipt_of(const std::string& text_hash) const {
        for (const ReceiptSeen& receipt : receipts_) {
            if (receipt.file.receipt && receipt.file.receipt->log_hash == text_hash) {
                return &receipt;
            }
        }
        return nullptr;
    }

    bool decided(const std::string& name) const {
        return std::any_of(plan_.verdicts.begin(), plan_.verdicts.end(),
                           [&name](const LeftoverVerdict& v) { return v.name == name; });
    }

    // Records the decision and keeps `after` in step with it: a foreign file stays on disk, so its
    // name or index goes back in, while removed and recovered files give up their place as
    // leftovers. `as` is the final name of a recovered file and is empty for the other kinds.
    void verdict(const std::string& name, LeftoverVerdict::Kind kind, std::string why,
                 const char* code, std::string as = {}) {
        plan_.verdicts.push_back({name, kind, std::move(why), code, std::move(as)});
        if (kind == LeftoverVerdict::Kind::foreign) {
            if (is_partial_log_name(name) || is_partial_receipt_name(name)) {
                plan_.after.partials.push_back(name);
            } else if (const std::optional<int> index = receipt_index_of(name)) {
                plan_.after.orphans.push_back(*index);
            }
        }
    }

    // Keeps the first reason only. Judging goes on after it, so the other leftovers still get
    // their verdicts.
    void cannot_tell(const std::string& why) {
        if (plan_.undecidable.empty()) {
            plan_.undecidable = why;
        }
    }

    // Ends in one of three ways: a verdict (removed or foreign), a reason in `undecidable`, or an
    // entry in holders_. A log is listed for removal only when it is empty, not whole, or its
    // archive shows no trace of the patch; a failed read never leads there, since the file might
    // be the only undo. A holder has no verdict until place() gives it one.
    void judge_log_partial(const std::string& name) {
        const std::string path = in_tools(name);
        platform::Result<ReadableFile> file = medium_.open_log(path);
        if (!file.ok()) {
            cannot_tell(formatted("Cannot tell whether %s holds the undo of a patch: it cannot be "
                                  "opened (%s). It was kept and nothing was changed; make it "
                                  "readable, then run again",
                                  path.c_str(), file.status.reason().c_str()));
            return;
        }
        // Judged from one reading of its text, where it can be held.
        std::int64_t budget = held_log_text_budget;
        // The budget is new for each half-made log, so a long one takes nothing from the next.
        // When the text is not held, the steps below read the file itself.
        const std::shared_ptr<const HeldLogText> held = hold_log_text(*file.value, budget);
        const ByteSource& text = held ? static_cast<const ByteSource&>(*held) : *file.value;
        if (text.size() == 0) {
            verdict(name, LeftoverVerdict::Kind::removed, "empty", "empty");
            return;
        }
        const LogSummary summary = summarize_patch_log(text);
        if (!summary.ok()) {
            // Its patch writes to the archive only once the whole log is on disk.
            verdict(name, LeftoverVerdict::Kind::removed, "not a whole patch log", "not_a_log");
            return;
        }
        // Without a hash no receipt can be matched, and the log is judged by its archive alone.
        const std::optional<std::string> text_hash = hash_of(text, 0, text.size());
        const ReceiptSeen* receipt = text_hash ? receipt_of(*text_hash) : nullptr;
        if (receipt != nullptr && !receipt_names_folder(*receipt->file.receipt, game_dir_)) {
            // A Tools shared with another copy of the game: its undo, not ours.
            const std::string why = "the log of a patch made in the game folder " +
                                    receipt_game_folder(*receipt->file.receipt) +
                                    ", by its receipt " + receipt->name;
            verdict(name, LeftoverVerdict::Kind::foreign, why, "other_folder");
            // The receipt gets its verdict together with its log. Otherwise judge_receipt() would
            // come to it later and could list it for removal, parting it from a log that stays.
            verdict(receipt->name, LeftoverVerdict::Kind::foreign,
                    "the receipt of " + name + ", made in the game folder " +
                        receipt_game_folder(*receipt->file.receipt),
                    "other_folder");
            return;
        }
        const std::string archive_path =
            reversal_archive_path(game_dir_, summary.header.archive_name);
        platform::Result<std::unique_ptr<ByteSource>> archive = medium_.read_archive(archive_path);
        // Only a missing archive settles the matter. An archive that is there but fails to open
        // may still hold the patch, so it goes on to the unreadable case below.
        if (!archive.ok() && archive.status.problem() == platform::Problem::not_found) {
            // No patch of this folder changed an archive it does not have.
            verdict(name, LeftoverVerdict::Kind::foreign,
                    "its archive " + summary.header.archive_name + " is not in this game folder",
                    "archive_missing");
            return;
        }
        // A failed open is turned into an unreadable judgement, so that it shares one branch with
        // a read that fails midway. The message tells the two apart by `archive.ok()`.
        const Judgement judgement = archive.ok()
                                        ? judge_log(PatchLog{&text, summary}, **archive.value)
                                        : Judgement{LogState::unreadable, -1, 0};
        if (judgement.state == LogState::unreadable) {
            cannot_tell(
                formatted("Cannot tell whether %s holds the undo of a patch: its archive "
                          "%s cannot be read (%s). It was kept and nothing was changed; "
                          "put the archive back or make it readable, then run again",
                          path.c_str(), archive_path.c_str(),
                          archive.ok() ? "a read failed" : archive.status.reason().c_str()));
            return;
        }
        // When the archive does not show the patch there is nothing to undo, so the log can go
        // without loss.
        if (!needs_undo(judgement.state)) {
            verdict(name, LeftoverVerdict::Kind::removed,
                    formatted("%s shows no trace of its patch (%s)",
                              summary.header.archive_name.c_str(),
                              log_state_words(judgement.state)),
                    "patch_not_shown");
            return;
        }
        holders_.push_back({name, text_hash.value_or(""), archive_path, judgement.state});
    }

    // What the receipt name of log `index` holds for the log with `text_hash`.
    enum class Slot { free, empty, matching, taken };
    // Only `taken` bars an index. A receipt that cannot be opened or parsed counts as taken, so
    // that nothing is moved over a file whose content is unknown.
    Slot slot(int index, const std::string& text_hash) const {
        const std::string name = receipt_name(patch_log_name(index));
        if (!folder_.has_receipt(index) && std::find(folder_.orphans.begin(), folder_.orphans.end(),
                                                     index) == folder_.orphans.end()) {
            // The folder lists no receipt here, yet something else may have the name, such as a
            // link or a folder. That counts as taken too.
            return platform::entry_exists(in_tools(name)) ? Slot::taken : Slot::free;
        }
        // Orphans were read into receipts_ by run(), so they are answered from there without
        // opening them again.
        for (const ReceiptSeen& receipt : receipts_) {
            if (receipt.name == name) {
                return receipt.file.empty ? Slot::empty
                       : receipt.file.receipt && receipt.file.receipt->log_hash == text_hash
                           ? Slot::matching
                           : Slot::taken;
            }
        }
        // The receipt of an existing log: read it as the walk will.
        platform::Result<ReadableFile> file = medium_.open_log(in_tools(name));
        if (!file.ok()) {
            return Slot::taken;
        }
        const ReceiptFile read = read_receipt_file(*file.value);
        return read.empty                                            ? Slot::empty
               : read.receipt && read.receipt->log_hash == text_hash ? Slot::matching
                                                                     : Slot::taken;
    }

    // A link or folder of that name is ruled out before anything is opened. A log that fails to
    // open counts as not empty, so the recovered log goes above it and not over it.
    bool is_empty_log(int index) const {
        const std::string path = in_tools(patch_log_name(index));
        if (platform::entry_kind(path) != platform::EntryKind::regular) {
            return false;
        }
        platform::Result<ReadableFile> file = medium_.open_log(path);
        return file.ok() && file.value->size() == 0;
    }

    // The log goes above every log there, over the empty log its patch
    // reserved where that is the highest, and never beside a receipt of
    // another log.
    void place(const Holder& holder) {
        // Takes the last index as the highest, so `indexes` must come in ascending order. With no
        // logs `top` is -1 and the first index tried is 0.
        const int top = folder_.indexes.empty() ? -1 : folder_.indexes.back();
        // With logs 0 to 3, the index is 3 if log 3 is empty and 4 if it has text.
        int index = top >= 0 && is_empty_log(top) ? top : top + 1;
        Slot found = slot(index, holder.text_hash);
        // Climbs until the receipt name is usable. With logs 0 to 3, log 3 empty and its receipt
        // taken, 4 is tried next, then 5, up to max_log_index at most.
        while (found == Slot::taken && index < max_log_index) {
            index = std::max(index + 1, top + 1);
            found = slot(index, holder.text_hash);
        }
        // Either the search ended on a taken name, or the highest log already had max_log_index
        // and the next index lies beyond it.
        if (found == Slot::taken || index > max_log_index) {
            cannot_tell(formatted("%s holds the whole log of a patch that %s shows, and no log "
                                  "name is left for it in %s. It was kept and nothing was "
                                  "changed; undo the patches of the other logs, then run again",
                                  in_tools(holder.name).c_str(), holder.archive_path.c_str(),
                                  tools_.c_str()));
            return;
        }
        const std::string log = patch_log_name(index);
        const std::string receipt = receipt_name(log);
        // True when the chosen index has a receipt but no log. That receipt is in receipts_, so
        // judge_receipt() would still come to it unless it is dealt with here.
        const bool orphan_slot = std::find(folder_.orphans.begin(), folder_.orphans.end(), index) !=
                                 folder_.orphans.end();
        const ReceiptSeen* matching = receipt_of(holder.text_hash);
        // An empty receipt of the highest log stays that log's; an empty one
        // alone is removed, unless the log's own receipt replaces it.
        bool with_receipt = found == Slot::matching || (found == Slot::empty && !orphan_slot);
        if (found == Slot::matching) {
            // The receipt already has the right name, so it needs no move. An orphan needs the
            // verdict all the same, or it would be removed as a receipt whose log is gone.
            if (orphan_slot) {
                verdict(receipt, LeftoverVerdict::Kind::recovered,
                        "the receipt of the log recovered from " + holder.name, "recovered",
                        receipt);
            }
        } else if (matching != nullptr) {
            with_receipt = true;
            // The receipt is queued before the log. If a run stops between the two moves, the log
            // still has its half-made name and the next run finds the receipt in place as a
            // matching slot.
            plan_.moves.push_back({matching->name, receipt});
            verdict(matching->name, LeftoverVerdict::Kind::recovered,
                    "the receipt of the log recovered from " + holder.name, "recovered", receipt);
            if (orphan_slot) {
                replaced_.push_back(receipt); // an empty reservation, moved over
            }
        }
        plan_.moves.push_back({holder.name, log});
        verdict(holder.name, LeftoverVerdict::Kind::recovered,
                formatted("the whole log of a patch that %s shows %s: a power cut kept the "
                          "patch and lost the move that names its log",
                          file_name_of(holder.archive_path).c_str(), log_state_words(holder.state)),
                "recovered", log);
        // Must directly follow the verdict on the log, which it reaches as the last one. It
        // differs from `with_receipt` for an empty receipt that stays beside the log: `after`
        // lists that one, but the user is not told of a receipt.
        plan_.verdicts.back().with_receipt = found == Slot::matching || matching != nullptr;
        // Over an empty reserved log the index is listed already, and a second entry would have
        // the log read twice.
        if (!plan_.after.has_log(index)) {
            plan_.after.indexes.push_back(index);
        }
        if (with_receipt && !plan_.after.has_receipt(index)) {
            plan_.after.receipts.push_back(index);
            std::sort(plan_.after.receipts.begin(), plan_.after.receipts.end());
        }
    }

    // Judges a receipt that no half-made log claimed. The order of the tests matters: each branch
    // relies on the ones before it, so the folder is asked for only once a receipt is known to be
    // there.
    void judge_receipt(const ReceiptSeen& receipt) {
        const bool partial = is_partial_receipt_name(receipt.name);
        using Kind = LeftoverVerdict::Kind;
        if (!receipt.readable) {
            verdict(receipt.name, Kind::foreign, "it cannot be read (" + receipt.open_problem + ")",
                    "unreadable");
        } else if (receipt.file.empty) {
            verdict(receipt.name, Kind::removed, "empty", "empty");
        } else if (partial) {
            // A receipt holds checks, no undo, and the tool alone gives this name.
            verdict(receipt.name, Kind::removed, "a half-made receipt", "not_a_log");
        } else if (!receipt.file.receipt) {
            verdict(receipt.name, Kind::foreign,
                    "not a receipt of this tool: " + receipt.file.problem, "not_a_receipt");
        } else if (!receipt_names_folder(*receipt.file.receipt, game_dir_) &&
                   !copy_of_one_kept_in_its_folder(*receipt.file.receipt, receipt.name, tools_,
                                                   false)) {
            verdict(receipt.name, Kind::foreign,
                    "the receipt of a patch made in the game folder " +
                        receipt_game_folder(*receipt.file.receipt),
                    "other_folder");
        } else {
            // Reached by a receipt of this game folder, and by one of another folder that is a
            // copy of one still kept there.
            verdict(receipt.name, Kind::removed, "a receipt whose log is gone",
                    "receipt_without_log");
        }
    }

    const std::string& game_dir_;
    const std::string& tools_;
    const LogFolder& folder_;
    ReadMedium& medium_;
    LeftoverPlan plan_;
    std::vector<ReceiptSeen> receipts_;
    // Half-made logs that must be kept for their undo; place() runs only when there is exactly
    // one.
    std::vector<Holder> holders_;
    // Names of empty receipts that a move will overwrite. They get no verdict.
    std::vector<std::string> replaced_;
};

} // namespace

// Leads from a name in `after` to the file that holds it while the moves are still to be done.
// With a move from a half-made log to `tiger_patch4.log`, asking for the latter gives the
// half-made name; a name that is no target comes back as it is.
std::string LeftoverPlan::now_named(const std::string& name) const {
    for (const auto& [from, to] : moves) {
        if (to == name) {
            return from;
        }
    }
    return name;
}

// Foreign files are left where they are, so a plan with nothing else changes nothing.
// `undecidable` has no part in the answer.
bool LeftoverPlan::anything_to_do() const {
    return std::any_of(verdicts.begin(), verdicts.end(), [](const LeftoverVerdict& v) {
        return v.kind != LeftoverVerdict::Kind::foreign;
    });
}

LeftoverPlan judge_leftovers(const std::string& game_dir, const std::string& tools,
                             const LogFolder& folder, ReadMedium& medium) {
    LeftoverPlan plan = Judge(game_dir, tools, folder, medium).run();
    // place() appends the recovered index, and users of the folder take the last index as the
    // highest.
    std::sort(plan.after.indexes.begin(), plan.after.indexes.end());
    return plan;
}

// A failed move returns before anything is deleted. A failed removal is only reported, since no
// removed file holds an undo. Text is added to `said`, which is not cleared first.
Outcome carry_out_leftovers(const LeftoverPlan& plan, const std::string& tools,
                            const std::string& tools_shown, std::string& said) {
    // Messages name files under `tools_shown`, while the file operations use `tools`.
    const auto shown = [&tools_shown](const std::string& name) {
        return join_path(tools_shown, name);
    };
    bool reserve = false;
    std::vector<std::pair<std::string, std::string>> done;
    for (const auto& [from, to] : plan.moves) {
        const std::string target = join_path(tools, to);
        // A name the stopped patch reserved holds nothing: the file replaces it.
        const platform::Status moved =
            platform::entry_exists(target)
                ? platform::move_replacing(join_path(tools, from), target)
                : move_to_free_name(join_path(tools, from), target, reserve);
        if (!moved.ok()) {
            // Goes backwards through the moves already made, so the last is undone first. If the
            // receipt was moved and the log then fails, the receipt gets its former name back.
            for (auto back = done.rbegin(); back != done.rend(); ++back) {
                (void)platform::move_replacing(join_path(tools, back->second),
                                               join_path(tools, back->first));
            }
            return Outcome::stop(formatted(
                "%s holds what a patch needs for its undo, and it could not be moved to %s (%s). "
                "It was kept and nothing was changed; run again once %s can be written\n",
                shown(from).c_str(), shown(to).c_str(), moved.reason().c_str(),
                tools_shown.c_str()));
        }
        done.push_back({from, to});
    }
    std::string removed;
    std::string failures;
    for (const LeftoverVerdict& verdict : plan.verdicts) {
        // Only the log gets a line of its own; its receipt is mentioned within it.
        if (verdict.kind == LeftoverVerdict::Kind::recovered && is_partial_log_name(verdict.name)) {
            said += formatted("%s held %s. It was moved to %s%s, and the run goes on with it\n",
                              shown(verdict.name).c_str(), verdict.why.c_str(),
                              shown(verdict.as).c_str(),
                              verdict.with_receipt ? ", with its receipt" : "");
        }
        // Recovered files must not reach the removal below: a receipt that was already in its
        // place is recovered under the name it keeps.
        if (verdict.kind != LeftoverVerdict::Kind::removed) {
            continue;
        }
        const platform::Status gone = platform::remove_file(join_path(tools, verdict.name));
        // A file that is already gone counts as removed, as the result is the same.
        if (gone.ok() || gone.problem() == platform::Problem::not_found) {
            removed += (removed.empty() ? "" : ", ") + verdict.name + " (" + verdict.why + ")";
        } else {
            failures += formatted("%s could not be removed (%s); it holds no undo. Delete it by "
                                  "hand\n",
                                  shown(verdict.name).c_str(), gone.reason().c_str());
        }
    }
    if (!removed.empty()) {
        said += formatted("Removed from %s what stopped runs left there, none of it holding an "
                          "undo: %s\n",
                          tools_shown.c_str(), removed.c_str());
    }
    said += failures;
    // Removals alone need no sync: a file that came back after a power cut would just be judged
    // again. One sync covers the moves, as they all stay within `tools`.
    if (!done.empty()) {
        // The recovered log's name must be on disk before its archive changes again.
        const platform::Status synced = platform::sync_directory(tools);
        if (!synced.ok()) {
            // The moves stand by now, so the outcome is a stop after a change. The last move is
            // the log itself, which place() queues after its receipt.
            return Outcome::stop_after_change(formatted(
                "The move of %s to %s could not be put on disk (%s); nothing else was changed. "
                "Run again\n",
                shown(plan.moves.back().first).c_str(), shown(plan.moves.back().second).c_str(),
                synced.reason().c_str()));
        }
    }
    return Outcome::success();
}

} // namespace cdrm
