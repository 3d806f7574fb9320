/*
 * Undoes patch logs from the newest down and tells an observer how each one ended. The logs are
 * read once at the start; each one taken is then judged against its archive and its receipt, and
 * is either undone, found undone already, or kept with a message that says why. A log is deleted
 * only after its archive has its old values back, so a stopped walk still has the log to go on
 * from. What one log teaches about its archive is held in a chain under the archive's name, and
 * decides what may be done with the older logs of it.
 */
#include "patchlog/reversal_walk.h"

#include "patchlog/archive_path.h"
#include "patchlog/receipt.h"
#include "support/another_run.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>
#include <map>
#include <memory>

namespace cdrm {
namespace {

// One archive's logs, as the walk has met them so far.
struct Chain {
    // Stays null until a log of the archive first needs it. The older logs then use the one
    // already opened.
    WalkArchive* archive = nullptr;
    bool unavailable = false;  ///< could not be opened or written: older logs stay as they are
    std::string held_back_by;  ///< a newer log that could not be deleted, if any
    bool undone_some = false;  ///< the walk has undone a log of it
    bool descent_ends = false; ///< a log of it stays: no removed patch below it is undone
};

// Puts into words why a log cannot be used. It is asked only for a summary that is not ok, so the
// empty text at the end is never shown. Its messages can promise that nothing was changed because
// undo_one returns with them before it opens the archive.
std::string damage_message(const std::string& log_path, const LogSummary& summary) {
    const LogHeader& header = summary.header;
    const int line = summary.damage.line;
    const char* kept = "it was kept and nothing was changed";
    switch (summary.damage.kind) {
    case LogDamage::Kind::none:
        break;
    case LogDamage::Kind::unreadable:
        return formatted("%s cannot be read to its end; %s\n", log_path.c_str(), kept);
    case LogDamage::Kind::no_header:
        return formatted("%s does not begin with the two sizes of a patch log; %s\n",
                         log_path.c_str(), kept);
    case LogDamage::Kind::no_archive_name:
        return formatted("%s names no archive on its first line, so it cannot be told which "
                         "archive it belongs to; %s\n",
                         log_path.c_str(), kept);
    case LogDamage::Kind::not_a_plain_name:
        return formatted("%s names the archive \"%s\", which is not a plain file name; %s\n",
                         log_path.c_str(), header.archive_name.c_str(), kept);
    case LogDamage::Kind::unknown_archive:
        return formatted("%s names the archive \"%s\", which is none of the four archives a "
                         "patch extends; %s\n",
                         log_path.c_str(), header.archive_name.c_str(), kept);
    case LogDamage::Kind::control_character:
        return formatted("Line %d of %s holds a control character, which no patch writes; the "
                         "log was kept and nothing was changed\n",
                         line, log_path.c_str());
    case LogDamage::Kind::sizes_reversed:
        return formatted("%s says the archive had %u bytes before the patch and %u after it, "
                         "which no patch does; %s\n",
                         log_path.c_str(), unsigned{header.original_size},
                         unsigned{header.patched_size}, kept);
    case LogDamage::Kind::too_large:
        return formatted("%s says the archive had %u bytes after the patch, beyond the "
                         "2147483648 bytes an archive may have; %s\n",
                         log_path.c_str(), unsigned{header.patched_size}, kept);
    case LogDamage::Kind::not_a_record:
        return formatted("Line %d of %s is not a complete record; the log was kept and nothing "
                         "was changed\n",
                         line, log_path.c_str());
    case LogDamage::Kind::outside:
        return formatted("Line %d of %s names a field outside the %u bytes the archive had before "
                         "the patch; the log was kept and nothing was changed\n",
                         line, log_path.c_str(), unsigned{header.original_size});
    case LogDamage::Kind::layout:
        // Damage of the layout on the first line lies in the two sizes themselves, so those are
        // quoted. On a later line the sizes passed and one record does not fit them, so the line
        // is named.
        if (line <= 1) {
            return formatted("%s says the archive grew from %u to %u bytes, which no append "
                             "does; %s\n",
                             log_path.c_str(), unsigned{header.original_size},
                             unsigned{header.patched_size}, kept);
        }
        return formatted("Line %d of %s points at a block that an append to an archive of %u "
                         "bytes growing to %u bytes does not put there; the log was kept and "
                         "nothing was changed\n",
                         line, log_path.c_str(), unsigned{header.original_size},
                         unsigned{header.patched_size});
    }
    return {};
}

// Gives the reason for keeping a log whose archive does not fit it. The four states that fall
// through are no reason to keep a log, and give an empty text.
std::string kept_message(const std::string& archive_path, const std::string& log_path,
                         const Judgement& judgement) {
    // Only the messages for a found difference, changed and not_as_left, print this offset.
    const auto at = static_cast<unsigned>(judgement.first_difference);
    switch (judgement.state) {
    case LogState::size_mismatch:
        return formatted("%s file size does not match log file record, abort!\n",
                         archive_path.c_str());
    case LogState::changed:
        return formatted("%s does not match %s at %08x: it holds neither the value the patch "
                         "wrote there nor the one from before; the log was kept and nothing was "
                         "changed\n",
                         archive_path.c_str(), log_path.c_str(), at);
    case LogState::not_as_left:
        return formatted("%s does not end as the patch that %s records left it: at %08x, where "
                         "the append wrote zeros, it holds something else; the log was kept and "
                         "nothing was changed\n",
                         archive_path.c_str(), log_path.c_str(), at);
    case LogState::unreadable:
        return formatted("%s or %s could not be read to judge the log; it was kept and nothing "
                         "was changed\n",
                         archive_path.c_str(), log_path.c_str());
    case LogState::applied:
    case LogState::interrupted:
    case LogState::partly_undone:
    case LogState::undone:
        break;
    }
    return {};
}

// Serves a single walk, as the chains fill up along the way and are not cleared. The paths, the
// medium and the observer are held by reference and must outlive it.
class Walk {
public:
    Walk(const std::string& tiger_file_dir, const std::string& tools_place, WalkMedium& medium,
         WalkObserver& observer)
        : tiger_file_dir_(tiger_file_dir), tools_place_(tools_place), medium_(medium),
          observer_(observer) {}

    const std::vector<KnownLog>& known() const { return known_; }

    // Goes through the known logs from the back, newest first: a log fits its archive by size only
    // when the newer blocks behind its own have been cut off.
    void run(const LogFolder& folder, const WalkScope& scope) {
        scope_ = scope;
        known_ = read_known_logs(tools_place_, folder, medium_);
        // Missing indexes are told where the walk takes every log of a range.
        const bool gaps = !scope.one && scope.archive.empty();
        // The lowest index dealt with so far, starting one past the newest. With logs 1, 2 and 5
        // and a lowest of 0, log 5 sets it to 5. At log 2, 2 + 1 is less than 5, so 3 to 4 are
        // told as missing. Log 1 sets it to 1, and after the loop 1 is greater than 0, so 0 is
        // told as missing too.
        int above = folder.indexes.empty() ? 0 : folder.indexes.back() + 1;
        for (auto log = known_.rbegin(); log != known_.rend(); ++log) {
            const bool taken = scope.covers(log->index) && of_scope_archive(*log);
            // A log outside the scope is still undone when it is a removed patch that the walk has
            // just laid bare. Any other log outside it is passed over, which ends the descent in
            // its archive.
            if (!taken && !undone_below_scope(*log)) {
                passed_over(*log);
                continue;
            }
            if (gaps && taken && log->index + 1 < above) {
                report_missing(log->index + 1, above - 1);
            }
            // Removed patches undone below the scope do not move this mark, as the gaps between
            // them are outside the range that was asked for.
            if (taken) {
                above = log->index;
            }
            WalkStep step = undo(*log, !taken);
            const bool stops = step.stops;
            observer_.finished(step);
            if (stops) {
                return;
            }
        }
        if (gaps && above > scope.lowest) {
            report_missing(scope.lowest, above - 1);
        }
    }

private:
    std::string log_path(int index) const { return walk_log_path(tools_place_, index); }

    bool of_scope_archive(const KnownLog& log) const {
        return scope_.archive.empty() ||
               (log.archive_known() && log.summary.header.archive_name == scope_.archive);
    }

    // A log the walk passes over stays: the removed patches below it in its
    // archive wait for it. One whose archive is unknown may be of any.
    void passed_over(const KnownLog& log) {
        // An empty log records no patch, so no older one has to wait for it.
        if (log.empty) {
            return;
        }
        if (!log.archive_known()) {
            for (auto& [name, chain] : chains_) {
                chain.descent_ends = true;
            }
            return;
        }
        // This makes the chain if the log is the first of its archive to be met, so the mark is
        // there for the older logs even though the archive was never opened.
        chains_[log.summary.header.archive_name].descent_ends = true;
    }

    // Whether the log, below the scope, is a removed patch whose archive the
    // walk has undone down to it, and which its judgement lets it undo.
    bool undone_below_scope(const KnownLog& log) {
        if (!log.usable() || !log.removed() || !of_scope_archive(log)) {
            return false;
        }
        const auto found = chains_.find(log.summary.header.archive_name);
        // The archive can have come down to this patch only if the walk undid a newer log of it.
        // With no log undone, one passed over, or the archive lost to a failure, the removed patch
        // keeps waiting.
        if (found == chains_.end() || !found->second.undone_some || found->second.descent_ends ||
            found->second.unavailable || found->second.archive == nullptr) {
            return false;
        }
        std::optional<ReadableFile> reopened;
        if (!log.text) {
            platform::Result<ReadableFile> text = medium_.open_log(log.path);
            if (!text.ok()) {
                return false;
            }
            reopened = std::move(*text.value);
        }
        // Uses the text kept from the first reading if there is one, else the file just reopened.
        // Both outlive the two checks below.
        const ByteSource& log_text =
            log.text ? static_cast<const ByteSource&>(*log.text) : *reopened;
        const PatchLog patch{&log_text, log.summary};
        // Only reads: undo_one makes the same two checks again before anything is written. They
        // are made here first so that a removed patch that is not ready is passed over instead of
        // being told as kept.
        const Judgement judgement = judge_log(patch, found->second.archive->bytes());
        // Filled in by the receipt check but not shown, since a log that fails here gets no step
        // of its own.
        std::string words;
        return needs_undo(judgement.state) &&
               receipt_verdict(
                   log, log_text, judgement, *found->second.archive,
                   reversal_archive_path(tiger_file_dir_, log.summary.header.archive_name),
                   words) == ReceiptVerdict::agrees;
    }

    // What the receipt says against the log and the archive: the log's text
    // as the patch wrote it, and the block it appended still in place or lost
    // to zeros. The words say why a log is kept.
    ReceiptVerdict receipt_verdict(const KnownLog& known, const ByteSource& log_text,
                                   const Judgement& judgement, const WalkArchive& archive,
                                   const std::string& archive_path, std::string& words) {
        // With no receipt, or an empty one, there is nothing to hold against the log, and the
        // judgement of the archive decides alone.
        if (known.receipt_path.empty() || known.receipt_empty) {
            return ReceiptVerdict::agrees;
        }
        // A receipt that is there but cannot be read is not treated as absent: it might have
        // spoken against the undo, so the log is kept.
        if (!known.receipt) {
            words =
                formatted("%s cannot be read as the receipt of %s (%s)", known.receipt_path.c_str(),
                          known.path.c_str(), known.receipt_problem.c_str());
            return ReceiptVerdict::unreadable;
        }
        const Receipt& receipt = *known.receipt;
        // The hash covers the whole text, so a change of a single byte anywhere in the log is
        // enough to keep it.
        const std::optional<std::string> text = hash_of(log_text, 0, log_text.size());
        if (!text || *text != receipt.log_hash) {
            words = formatted("%s was edited after the patch wrote it: its text is not the one %s "
                              "records",
                              known.path.c_str(), known.receipt_path.c_str());
            return ReceiptVerdict::log_edited;
        }
        // Cutting the block destroys nothing when it is the block the patch
        // appended, or zeros where a power cut lost its pages; other data there
        // may not be the tool's.
        const std::int64_t block_end = std::int64_t{receipt.block_offset} + receipt.block_size;
        // The block matters only when an undo is about to cut it and the archive still holds all
        // of it. With an offset of 1000 and a size of 500, an archive of 1500 bytes or more is
        // checked; one of 1400 has no whole block to compare, and the judgement decides.
        if (needs_undo(judgement.state) && archive.bytes().size() >= block_end) {
            const std::optional<std::string> block =
                hash_of(archive.bytes(), receipt.block_offset, receipt.block_size);
            if ((!block || *block != receipt.block_hash) &&
                !holds_only_zeros(archive.bytes(), receipt.block_offset, receipt.block_size)) {
                words = formatted("%s does not hold at %08x the block that the patch of %s "
                                  "appended",
                                  archive_path.c_str(), unsigned{receipt.block_offset},
                                  known.path.c_str());
                return ReceiptVerdict::block_replaced;
            }
        }
        return ReceiptVerdict::agrees;
    }

    // A log that looks undone here may be the undo of another copy of the
    // game, whose Tools this one shares or was copied from: its receipt says.
    bool made_elsewhere(const KnownLog& known) const {
        return made_in_another_folder(known, tiger_file_dir_, tools_place_);
    }

    // The words are moved into the step first and the message is built from there, as the
    // parameter is empty after the move. Text in what_to_do goes in before the line end, so it has
    // to bring its own leading punctuation.
    void keep_for_receipt(WalkStep& step, ReceiptVerdict verdict, std::string words,
                          const std::string& what_to_do = {}) {
        step.kind = StepKind::kept;
        step.receipt_verdict = verdict;
        step.verdict_words = std::move(words);
        step.message =
            step.verdict_words + "; the log was kept and nothing was changed" + what_to_do + "\n";
    }

    // Tells a whole gap as one step: first_index and index are its two ends, and the path is that
    // of its first log. Such a step comes without a call of starting, as no log is being worked
    // on.
    void report_missing(int first, int last) {
        WalkStep step;
        step.kind = StepKind::missing;
        step.first_index = first;
        step.index = last;
        step.path = log_path(first);
        step.message =
            first == last
                ? formatted("There is no %s: the walk goes on with the older logs, each checked "
                            "against its archive\n",
                            step.path.c_str())
                : formatted("There are no %s to %s: the walk goes on with the older logs, each "
                            "checked against its archive\n",
                            step.path.c_str(), log_path(last).c_str());
        observer_.finished(step);
    }

    // Wraps undo_one to record in the chain how the log ended. A restored or already undone log
    // lets the removed patches below be reached. Any other end closes that way for the rest of the
    // walk, as descent_ends is never cleared.
    WalkStep undo(const KnownLog& known, bool below_scope) {
        WalkStep step = undo_one(known);
        step.removed = known.removed();
        step.below_scope = below_scope;
        // A step without a header that could be read belongs to no chain that is known, so it
        // marks none.
        if (step.summary && step.summary->header_read()) {
            Chain& chain = chains_[step.summary->header.archive_name];
            // What counts is the state of the archive. A restored patch whose log could not be
            // deleted is still undone, so the removed patches below it may follow.
            if (step.kind == StepKind::restored || step.kind == StepKind::already_undone) {
                chain.undone_some = true;
            } else {
                chain.descent_ends = true;
            }
        }
        if (below_scope && step.kind == StepKind::restored) {
            step.message = formatted("%s was removed alone earlier, and its block waited for the "
                                     "newer patches of %s; with them undone, it is undone too\n",
                                     known.path.c_str(), step.archive_path.c_str()) +
                           step.message;
        }
        return step;
    }

    // Checks what is cheapest and least dependent first: whether the log opened, whether it holds
    // anything, whether it is whole, then the archive, the receipt and the judgement. Each failure
    // returns with the log kept, so the archive is written only when all of them have passed.
    WalkStep undo_one(const KnownLog& known) {
        WalkStep step;
        step.index = step.first_index = known.index;
        step.path = known.path;
        step.receipt_path = known.receipt_path;
        step.receipt = known.receipt;
        observer_.starting(known.path);
        if (!known.open_problem.ok()) {
            step.kind = StepKind::unopenable;
            step.problem = known.open_problem;
            step.message = formatted(
                "Cannot open %s\n%s: %s; it was kept and nothing was changed\n", known.path.c_str(),
                known.path.c_str(), known.open_problem.reason().c_str());
            return step;
        }
        // The archive was not touched for an empty log, so the deletion is asked for as not
        // restored. Its archive is unknown, so a deletion that fails holds back no other log.
        if (known.empty) {
            step.kind = StepKind::empty;
            if (platform::entry_kind(known.path) != platform::EntryKind::regular) {
                // The tool makes files, never links: what this leads to is someone else's.
                step.message = formatted("%s is empty, and it is a link, which the tool never "
                                         "makes; it was kept and nothing was changed\n",
                                         known.path.c_str());
                return step;
            }
            (void)delete_log(step,
                             formatted("%s is empty, so it holds nothing to undo: a patch that "
                                       "stopped before writing it, or a reversal that had "
                                       "undone its patch, left it so. ",
                                       known.path.c_str()),
                             false);
            return step;
        }
        step.summary = known.summary;
        if (!known.summary.ok()) {
            step.kind = StepKind::damaged;
            step.message = damage_message(known.path, known.summary);
            return step;
        }
        const std::string& name = known.summary.header.archive_name;
        step.archive_path = reversal_archive_path(tiger_file_dir_, name);
        if (step.archive_path.size() > max_archive_path) {
            step.kind = StepKind::no_archive;
            step.message = formatted("The archive path %s is longer than %d characters; %s was "
                                     "kept and nothing was changed\n",
                                     step.archive_path.c_str(), static_cast<int>(max_archive_path),
                                     known.path.c_str());
            return step;
        }
        Chain& chain = chains_[name];
        // After a failure on a newer log, the older ones must not be tried: the archive may still
        // carry the newer patch, and they would be judged against bytes that are not theirs.
        if (chain.unavailable) {
            step.kind = StepKind::no_archive;
            step.message = formatted("%s was kept and nothing was changed: %s could not be "
                                     "worked on for a newer log\n",
                                     known.path.c_str(), step.archive_path.c_str());
            return step;
        }
        if (chain.archive == nullptr) {
            platform::Result<WalkArchive*> opened = medium_.archive(step.archive_path);
            if (!opened.ok()) {
                // Set before returning, so the older logs of this archive are kept without another
                // try at opening it.
                chain.unavailable = true;
                step.kind = StepKind::no_archive;
                // The printer in reversal.cpp looks here for busy, which decides whether the run
                // may be told to try again.
                step.problem = opened.status;
                step.message =
                    opened.status.problem() == platform::Problem::busy
                        ? formatted("Another run of the tool is working on %s (%s); %s was kept "
                                    "and nothing was changed. %s\n",
                                    step.archive_path.c_str(), opened.status.reason().c_str(),
                                    known.path.c_str(), try_again_later)
                        : formatted("Cannot open %s for patch reversal\n%s: %s; %s was kept and "
                                    "nothing was changed\n",
                                    step.archive_path.c_str(), step.archive_path.c_str(),
                                    opened.status.reason().c_str(), known.path.c_str());
                return step;
            }
            chain.archive = *opened.value;
        }

        // Decided with the log open, or from its text as first read; deleted
        // once it is closed, as Windows deletes no file that is open.
        bool undone = false;
        {
            std::optional<ReadableFile> reopened;
            if (!known.text) {
                platform::Result<ReadableFile> text = medium_.open_log(known.path);
                if (!text.ok()) {
                    step.kind = StepKind::unopenable;
                    step.problem = text.status;
                    step.message = formatted(
                        "Cannot open %s\n%s: %s; it was kept and nothing was changed\n",
                        known.path.c_str(), known.path.c_str(), text.status.reason().c_str());
                    return step;
                }
                reopened = std::move(*text.value);
            }
            const ByteSource& log_text =
                known.text ? static_cast<const ByteSource&>(*known.text) : *reopened;
            const PatchLog log{&log_text, known.summary};
            const Judgement judgement = judge_log(log, chain.archive->bytes());
            step.judgement = judgement;
            std::string words;
            const ReceiptVerdict verdict = receipt_verdict(
                known, log_text, judgement, *chain.archive, step.archive_path, words);
            // This comes before the judgement is acted on, so a receipt that disagrees keeps the
            // log even when the archive looks undone already.
            if (verdict != ReceiptVerdict::agrees) {
                keep_for_receipt(step, verdict, std::move(words));
                return step;
            }
            if (needs_undo(judgement.state)) {
                const Outcome restored = chain.archive->undo(log, known.path);
                if (!restored.ok()) {
                    // After an undo that failed, it is not known here how far the archive was
                    // written, so its older logs are left alone.
                    chain.unavailable = true;
                    step.kind = StepKind::kept;
                    step.message = restored.message();
                    return step;
                }
                step.kind = StepKind::restored;
            } else if (judgement.state == LogState::undone ||
                       undone_with_older(known, log, chain)) {
                // Asked only where nothing had to be written. The log would then be deleted merely
                // because the archive looks old, and it might be the one record that can undo the
                // patch in the other folder.
                if (made_elsewhere(known)) {
                    // Relies on made_elsewhere being true only for a log whose receipt was read.
                    const std::string& folder = receipt_game_folder(*known.receipt);
                    keep_for_receipt(
                        step, ReceiptVerdict::other_folder,
                        formatted("%s already has its size and values from before the patch of "
                                  "%s, but %s says that patch was made in the game folder %s, "
                                  "whose undo the log may be",
                                  step.archive_path.c_str(), known.path.c_str(),
                                  known.receipt_path.c_str(), folder.c_str()),
                        formatted(". Run the reversal in %s; if that is this game folder under "
                                  "an earlier name, or is gone, delete %s and %s by hand",
                                  folder.c_str(), known.path.c_str(), known.receipt_path.c_str()));
                    return step;
                }
                step.kind = StepKind::already_undone;
                undone = true;
            } else {
                step.kind = StepKind::kept;
                // A removed patch in the middle of its archive is expected to fail on size. If it
                // left 1500 bytes and the archive has 2000, newer blocks still lie behind its own,
                // so the message speaks of waiting and not of a mismatch.
                step.message = known.removed() && judgement.state == LogState::size_mismatch &&
                                       judgement.archive_size > known.summary.header.patched_size
                                   ? formatted("%s was removed alone earlier, and its block waits "
                                               "for the newer patches of %s, which stay; it was "
                                               "kept and nothing was changed\n",
                                               known.path.c_str(), step.archive_path.c_str())
                                   : kept_message(step.archive_path, known.path, judgement);
                return step;
            }
        }
        finish_undone(step, chain,
                      undone ? formatted("%s already has its size and values from before the "
                                         "patch; ",
                                         step.archive_path.c_str())
                             : std::string());
        return step;
    }

    // Whether the archive is as it was before an older log of it, with this
    // log's patch and those between undone too; or as it was after that older
    // patch, with the same undone, and the older log's own undo begun (a
    // reversal that could not delete this log went on, and stopped there).
    bool undo_with_older_done(const std::vector<const KnownLog*>& older, const PatchLog& log,
                              const Chain& chain) {
        const ByteSource& archive = chain.archive->bytes();
        const std::int64_t size = archive.size();
        // Take logs 1 (100 to 110 bytes), 2 (110 to 130) and 3 (130 to 150), with 3 being judged,
        // so that the older ones are 2, then 1. An archive of 100 bytes fits neither size of 2,
        // but is the size before 1, so the chain 1, 2, 3 is tested as undone.
        for (std::size_t k = 0; k < older.size(); ++k) {
            const LogHeader& header = older[k]->summary.header;
            // With the same logs, an archive of 110 bytes is first the size before 2, so 2 and 3
            // are tested. If that fails, it is also the size after 1, and the second form is tried
            // with 1 as the oldest log.
            const bool before = std::int64_t{header.original_size} == size;
            if (!before && std::int64_t{header.patched_size} != size) {
                continue;
            }
            // The chain from that log up to this one, oldest first.
            std::vector<std::unique_ptr<ReadableFile>> texts;
            std::vector<PatchLog> logs;
            // Room for the k + 1 older logs and the one being judged.
            logs.reserve(k + 2);
            bool opened = true;
            // Counts from k down to 0, and an unsigned index cannot step below zero this way. The
            // older logs are stored newest first, so this order puts the oldest at the front.
            for (std::size_t i = k + 1; i-- > 0;) {
                if (older[i]->text) {
                    logs.push_back({older[i]->text.get(), older[i]->summary});
                    continue;
                }
                platform::Result<ReadableFile> file = medium_.open_log(older[i]->path);
                if (!file.ok()) {
                    opened = false;
                    break;
                }
                // Held through a pointer so that the file stays at its address when the vector
                // grows; the entry added next points to it.
                texts.push_back(std::make_unique<ReadableFile>(std::move(*file.value)));
                logs.push_back({texts.back().get(), older[i]->summary});
            }
            // A chain with a text that cannot be read is not proven undone, so it never leads to a
            // deletion.
            if (!opened) {
                continue;
            }
            logs.push_back(log);
            std::vector<const PatchLog*> chain_logs;
            // The addresses are taken only now that the vector is complete, so none of them can be
            // left behind by its growth.
            for (const PatchLog& each : logs) {
                chain_logs.push_back(&each);
            }
            // In the second form the oldest log must still need its undo, and the rest is tested
            // against the archive seen as if that undo were finished. Testing the bytes as they
            // are would fail on fields the oldest log has yet to restore.
            if (before ? chain_undone(chain_logs, archive)
                       : needs_undo(judge_log(logs.front(), archive).state) &&
                             chain_undone(chain_logs, RestoredArchive(archive, logs.front()))) {
                return true;
            }
        }
        return false;
    }

    bool undone_with_older(const KnownLog& known, const PatchLog& log, const Chain& chain) {
        // The older logs of the same archive, newest first, up to one that cannot be used.
        std::vector<const KnownLog*> older;
        // Looks at every known log, in the scope or not: what an earlier reversal undid does not
        // depend on what this one was asked to do.
        for (auto other = known_.rbegin(); other != known_.rend(); ++other) {
            if (other->index >= known.index) {
                continue;
            }
            if (!other->open_problem.ok() || other->empty || !other->summary.header_read()) {
                continue; // its archive is unknown: not part of any chain we can judge
            }
            if (other->summary.header.archive_name != known.summary.header.archive_name) {
                continue;
            }
            // Another game folder's patch, in a Tools both share, is no link of this chain.
            if (made_elsewhere(*other)) {
                continue;
            }
            // Stops here and does not skip it: a chain with this link left out could not tell
            // whether the archive went through it.
            if (!other->summary.ok()) {
                break;
            }
            // Points into known_, which does not change once the walk has begun.
            older.push_back(&*other);
        }
        return undo_with_older_done(older, log, chain);
    }

    // Deletes the log of an undone patch, unless a newer log of the archive
    // had to stay: the next reversal must find the chain whole.
    // Whether an older log of the same archive follows in the walk.
    bool older_of_archive_follows(int index, const std::string& archive_name) const {
        // A removed patch counts even below the scope, as the walk may go on to it. Counting one
        // that is not reached in the end only costs an emptying that was not needed.
        return std::any_of(known_.begin(), known_.end(), [&](const KnownLog& other) {
            return other.index < index && (scope_.covers(other.index) || other.removed()) &&
                   other.usable() && other.summary.header.archive_name == archive_name;
        });
    }

    // If log 3 cannot be deleted, 2 and 1 are still undone in the archive but their logs stay, and
    // held_back_by goes on naming 3. The next reversal finds 3 with an archive far shorter than it
    // expects, and undone_with_older needs 2 and 1 to see that it is undone.
    void finish_undone(WalkStep& step, Chain& chain, const std::string& lead) {
        if (!chain.held_back_by.empty()) {
            step.kept_for_newer = true;
            step.message = lead + formatted("%s was kept, as the newer %s of that archive could "
                                            "not be deleted; the next reversal will delete both\n",
                                            step.path.c_str(), chain.held_back_by.c_str());
            return;
        }
        if (delete_log(step, lead, true)) {
            return;
        }
        chain.held_back_by = step.path;
    }

    // Deletes the step's log and makes that durable; false when it stays.
    [[nodiscard]] bool delete_log(WalkStep& step, const std::string& lead, bool restored) {
        // Where a folder's sync does nothing, deletions reach the disk in any
        // order: the older log's may stay and this one's be lost. Emptied
        // first, with its own sync, this log can only come back as an empty
        // one, which holds nothing, and the chain is never left cut.
        platform::Status removed;
        // Without an older log to follow there is no order of deletions to protect, so the log is
        // removed directly.
        if (restored && step.summary &&
            older_of_archive_follows(step.index, step.summary->header.archive_name)) {
            removed = medium_.empty_out(step.path);
        }
        // Skipped if the emptying failed, and that failure is told in the same way. If the log was
        // emptied but cannot be removed, the next walk meets an empty log and deletes it as such.
        if (removed.ok()) {
            removed = medium_.remove(step.path);
        }
        if (!removed.ok()) {
            step.problem = removed;
            step.message = lead + formatted("%s could not be deleted (%s); %sthe next reversal "
                                            "will delete it\n",
                                            step.path.c_str(), removed.reason().c_str(),
                                            restored ? "the archive is restored, and " : "");
            return false;
        }
        step.deleted = true;
        // For a patch just restored the lead is empty and so is this message; the step's kind
        // tells the outcome.
        step.message = lead.empty() ? std::string() : lead + step.path + " was deleted\n";
        if (!step.receipt_path.empty()) {
            // A receipt left without its log is removed by the next run.
            const platform::Status receipt = medium_.remove(step.receipt_path);
            // This does not make the deletion fail: the log is gone, and that is what the older
            // logs depend on.
            if (!receipt.ok()) {
                step.message += formatted("%s could not be deleted (%s); the next run removes "
                                          "it\n",
                                          step.receipt_path.c_str(), receipt.reason().c_str());
            }
        }
        // Comes after both removals, so one sync covers the log and its receipt.
        const platform::Status synced = medium_.sync_tools();
        if (!synced.ok()) {
            // An older log must not be undone while this deletion may still be lost.
            step.stops = true;
            step.problem = synced;
            step.message += formatted("The deletion of %s could not be put on disk (%s); the "
                                      "reversal stops here: run it again\n",
                                      step.path.c_str(), synced.reason().c_str());
        }
        // True even if the sync failed, since the log is gone from the folder as far as this run
        // can see. It is the stops flag, not this value, that ends the walk.
        return true;
    }

    const std::string& tiger_file_dir_;
    const std::string& tools_place_;
    WalkMedium& medium_;
    WalkObserver& observer_;
    // Sorted by index, oldest first. Filled once by run and then only read, as undone_with_older
    // keeps pointers to its entries.
    std::vector<KnownLog> known_;
    // A map keeps its entries in place when others are added, so the references to a chain held
    // during a step stay good.
    std::map<std::string, Chain> chains_;
    WalkScope scope_;
};

} // namespace

// Passes by the missing steps, whose index is only the last of a gap and has no log behind it.
// Gives null if the walk told nothing of the index; the pointer is good as long as the vector is
// left alone.
const WalkStep* find_step(const std::vector<WalkStep>& steps, int index) {
    for (const WalkStep& step : steps) {
        if (step.kind != StepKind::missing && step.index == index) {
            return &step;
        }
    }
    return nullptr;
}

// The caller may pass null for known. Otherwise it gets the logs as they were read before the
// first undo, so logs that the walk has deleted since are still among them.
void walk_logs(const std::string& tiger_file_dir, const std::string& tools_place,
               const LogFolder& folder, WalkMedium& medium, WalkObserver& observer,
               const WalkScope& scope, std::vector<KnownLog>* known) {
    Walk walk(tiger_file_dir, tools_place, medium, observer);
    walk.run(folder, scope);
    if (known != nullptr) {
        *known = walk.known();
    }
}

} // namespace cdrm
