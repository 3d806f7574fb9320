/*
 * Decides whether one patch can be removed from its archive while newer patches stay, and words
 * the answer. classify_removal works from the logs alone and either settles the verdict or leaves
 * it at remove, and check_removal goes on only from remove, with the steps of a forecast walk. It
 * first checks that the log, its receipt and the newer logs would pass the reversal, then gathers
 * what the log covers and holds every newer log against it. The stages share one RemovalCheck, and
 * the first refusal ends the check. The functions at the end turn the outcome into sentences for
 * the user.
 */
#include "patchlog/removal_check.h"

#include "formats/tiger.h"
#include "patchlog/log_format.h"
#include "support/text.h"

#include <algorithm>

namespace cdrm {
namespace {

// Half open: `from` is the first byte and `to` is one past the last. A four byte field at 0x100 is
// 0x100 to 0x104 and does not overlap a span that starts at 0x104.
struct Span {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

// The bytes a record covers.
Span span_of(const LogRecord& record) {
    // Any kind but size is taken for a locator, whose twelve bytes count as one span. The sums are
    // made in 64 bits, so a position near the top of 32 bits cannot wrap to a small `to`.
    if (record.kind == LogRecord::Kind::size) {
        return {record.size.position, std::int64_t{record.size.position} + 4};
    }
    return {record.locator.position, std::int64_t{record.locator.position} + 12};
}

// A name that yields no archive number gets the value of archive 0, so two such names compare as
// sharing a value.
std::uint32_t archive_value_of(const std::string& name) {
    return archive_value_for(archive_number_for(name).value_or(0));
}

// Overwrites everything but `newer`, so a second refusal would replace the first; callers return
// straight after it. The defaults of -1 and no position mean that no single log or byte is to
// blame.
void refuse(RemovalCheck& check, const char* code, std::string why, int blocking = -1,
            std::optional<std::int64_t> position = std::nullopt) {
    check.verdict = RemovalCheck::Verdict::refused;
    check.code = code;
    check.why = std::move(why);
    check.blocking = blocking;
    check.position = position;
}

// What log `index` covers and where it appended, read once.
struct Covered {
    std::vector<Span> spans; ///< merged, in position order
    // The offsets the log's locators held before the patch, sorted for the binary search in
    // check_newer.
    std::vector<std::uint32_t> old_offsets;
    // What the patch appended: from the archive's size before it to the size after it.
    Span region;
    std::uint32_t archive_value = 0;

    // The first byte of `span` that the log covers, if any.
    std::optional<std::int64_t> overlap(const Span& span) const {
        // Merged spans do not touch, so their ends rise along with their starts and the search by
        // end is valid. With 0x100 to 0x10c covered, a span from 0x108 to 0x114 finds it, as 0x108
        // lies before 0x10c, and the answer is the larger start, 0x108.
        auto at = std::upper_bound(spans.begin(), spans.end(), span.from,
                                   [](std::int64_t p, const Span& s) { return p < s.to; });
        if (at == spans.end() || at->from >= span.to) {
            return std::nullopt;
        }
        return std::max(at->from, span.from);
    }
};

// Returns false when the log cannot be opened or its records do not all read. In the second case
// `covered` holds only a part and must not be used, as a missing span would hide a dependency.
bool read_covered(const KnownLog& log, ReadMedium& medium, Covered& covered) {
    platform::Result<ReadableFile> text = medium.open_log(log.path);
    if (!text.ok()) {
        return false;
    }
    const bool whole =
        for_each_record(PatchLog{&*text.value, log.summary}, [&covered](const LogRecord& record) {
            covered.spans.push_back(span_of(record));
            if (record.kind == LogRecord::Kind::locator) {
                covered.old_offsets.push_back(record.locator.old_cdrm_offset);
            }
        });
    // The merge below looks only at the last merged span, so it needs the spans ordered by their
    // start.
    std::sort(covered.spans.begin(), covered.spans.end(),
              [](const Span& a, const Span& b) { return a.from < b.from; });
    std::vector<Span> merged;
    for (const Span& span : covered.spans) {
        // Touching spans join too: 0x100 to 0x10c and 0x10c to 0x118 become 0x100 to 0x118. The
        // maximum keeps the longer end when one span lies inside another.
        if (!merged.empty() && span.from <= merged.back().to) {
            merged.back().to = std::max(merged.back().to, span.to);
        } else {
            merged.push_back(span);
        }
    }
    covered.spans = std::move(merged);
    std::sort(covered.old_offsets.begin(), covered.old_offsets.end());
    covered.region = {log.summary.header.original_size, log.summary.header.patched_size};
    covered.archive_value = archive_value_of(log.summary.header.archive_name);
    return whole;
}

// Whether a newer log depends on the patch: the first rule it breaks, if any.
void check_newer(RemovalCheck& check, const KnownLog& log, const KnownLog& newer,
                 const Covered& covered, ReadMedium& medium) {
    const std::string& name = log.summary.header.archive_name;
    const bool same_archive = newer.summary.header.archive_name == name;
    // Locators refer to an archive by its value, so a newer log of a differently named archive can
    // still concern this patch when both names give the same value.
    const bool shares_value = same_archive || archive_value_of(newer.summary.header.archive_name) ==
                                                  covered.archive_value;
    platform::Result<ReadableFile> text = medium.open_log(newer.path);
    if (!text.ok()) {
        refuse(check, "newer_log_unreadable",
               formatted("the newer %s cannot be read (%s)", newer.path.c_str(),
                         text.status.reason().c_str()),
               newer.index);
        return;
    }
    const std::string newer_name = newer.path;
    const char* const log_name = log.path.c_str();
    // The callback has no return value with which to end the loop, so this flag makes it pass over
    // the remaining records. The refusal then keeps the first conflict met.
    bool found = false;
    const bool whole =
        for_each_record(PatchLog{&*text.value, newer.summary}, [&](const LogRecord& record) {
            if (found) {
                return;
            }
            const Span span = span_of(record);
            // Record positions are offsets within the log's own archive, so they can be compared
            // only when both logs are of the same one.
            if (same_archive) {
                if (const std::optional<std::int64_t> at = covered.overlap(span)) {
                    found = true;
                    refuse(check, "newer_covers_its_bytes",
                           formatted("the newer %s rewrote a byte that %s covers, at %08x",
                                     newer_name.c_str(), log_name, static_cast<unsigned>(*at)),
                           newer.index, *at);
                    return;
                }
                // Catches a write that only reaches into the region. If the patch grew the archive
                // from 0x1000 to 0x1800, a locator at 0x0ff8 ends at 0x1004 and counts, while one
                // at 0x1800 does not.
                if (span.from < covered.region.to && span.to > covered.region.from) {
                    found = true;
                    refuse(
                        check, "newer_writes_in_its_region",
                        formatted("the newer %s rewrote a field at %08x, inside what %s appended",
                                  newer_name.c_str(), static_cast<unsigned>(span.from), log_name),
                        newer.index, span.from);
                    return;
                }
            }
            // A size record holds no old block, so the two tests below have nothing to compare.
            if (record.kind != LogRecord::Kind::locator) {
                return;
            }
            const LocatorRecord& r = record.locator;
            const std::int64_t old_from = r.old_cdrm_offset;
            // An empty old block counts as one byte. Without that, a locator of size 0 that
            // pointed at the very start of the region would have equal ends and slip past the test
            // below.
            const std::int64_t old_to = old_from + std::max<std::int64_t>(r.old_cdrm_size, 1);
            // This test also runs for logs of other archives: the locator may have pointed here
            // because its archive shares the value, or because the record names this archive as
            // the old one.
            if ((shares_value || r.old_archive == covered.archive_value) &&
                old_from < covered.region.to && old_to > covered.region.from) {
                found = true;
                refuse(check, "newer_points_into_its_region",
                       formatted("the newer %s retargeted a locator at %08x that pointed into what "
                                 "%s appended",
                                 newer_name.c_str(), unsigned{r.position}, log_name),
                       newer.index, std::int64_t{r.position});
                return;
            }
            // Compares the starts of the old blocks exactly, not as ranges. A match means both
            // patches moved locators away from the same block, so the newer one may have chosen
            // its locators by what this patch had already changed.
            if (same_archive && std::binary_search(covered.old_offsets.begin(),
                                                   covered.old_offsets.end(), r.old_cdrm_offset)) {
                found = true;
                refuse(
                    check, "newer_shares_its_old_block",
                    formatted("the newer %s retargeted a locator at %08x from the block at %08x, "
                              "as %s did, so it may have left alone what %s had retargeted",
                              newer_name.c_str(), unsigned{r.position}, unsigned{r.old_cdrm_offset},
                              log_name, log_name),
                    newer.index, std::int64_t{r.position});
            }
        });
    // A conflict already found stands even if later records fail to read. Without one, a partial
    // read is a refusal, because an unread record could hold the dependency.
    if (!whole && !found) {
        refuse(check, "newer_log_unreadable",
               formatted("the newer %s no longer reads as it did", newer.path.c_str()),
               newer.index);
    }
}

// Refuses for an archive the walk could not work on, as the step met it.
void refuse_unworkable(RemovalCheck& check, const WalkStep& step) {
    // A busy archive has a code of its own, since it calls for waiting and gives the run a
    // different status. The joined reason is a temporary that lives until the whole call ends, so
    // its c_str() stays valid inside it.
    refuse(check,
           step.problem.problem() == platform::Problem::busy ? "archive_busy"
                                                             : "archive_unopenable",
           formatted("%s cannot be worked on%s", step.archive_path.c_str(),
                     step.problem.ok() ? "" : (" (" + step.problem.reason() + ")").c_str()));
}

// Refuses unless the log's own step shows its patch whole, as the reversal
// would find it once the newer ones are undone.
void check_own_step(RemovalCheck& check, const KnownLog& log, const WalkStep* step) {
    // Without a step there is no judgement of this log, so nothing shows that its patch is in the
    // archive.
    if (step == nullptr) {
        refuse(check, "not_applied", log.path + " was not reached by the reversal's walk");
        return;
    }
    // A log kept because of its receipt is refused with the step's own words, before the judgement
    // is looked at. Verdicts without a code of their own below come out as other_folder.
    if (step->kind == StepKind::kept && step->receipt_verdict != ReceiptVerdict::agrees) {
        const char* code =
            step->receipt_verdict == ReceiptVerdict::unreadable       ? "receipt_unreadable"
            : step->receipt_verdict == ReceiptVerdict::log_edited     ? "log_edited"
            : step->receipt_verdict == ReceiptVerdict::block_replaced ? "block_replaced"
                                                                      : "other_folder";
        // Only a replaced block has a place to point at, the start of the block, and only when the
        // step carries the receipt that gives it.
        refuse(check, code, step->verdict_words, -1,
               step->receipt_verdict == ReceiptVerdict::block_replaced && step->receipt
                   ? std::optional<std::int64_t>(step->receipt->block_offset)
                   : std::nullopt);
        return;
    }
    if (step->kind == StepKind::no_archive) {
        refuse_unworkable(check, *step);
        return;
    }
    if (!step->judgement) {
        refuse(check, "not_applied", log.path + " cannot be judged against its archive");
        return;
    }
    const Judgement& judgement = *step->judgement;
    // A removal is on record and the old values are back, so nothing is left to write. An
    // interrupted log is excluded here and ends in the not_applied refusal below.
    if (log.removed() && needs_undo(judgement.state) && judgement.all_old &&
        judgement.state != LogState::interrupted) {
        check.verdict = RemovalCheck::Verdict::already_removed;
        return;
    }
    // Partly undone is accepted only with a removal on record, as that is what a removal that
    // stopped midway leaves. Without the record, nothing tells who put the old values back.
    const bool whole = judgement.state == LogState::applied ||
                       (log.removed() && judgement.state == LogState::partly_undone);
    if (!whole || step->kind != StepKind::restored) {
        // A negative first_difference means there is no position to report.
        refuse(check, "not_applied",
               formatted("%s is %s, so its patch is not there to remove",
                         step->archive_path.c_str(), log_state_words(judgement.state)),
               -1,
               judgement.first_difference >= 0
                   ? std::optional<std::int64_t>(judgement.first_difference)
                   : std::nullopt);
        return;
    }
    // With finish, the removal is already in the receipt and only the writing of old values
    // remains.
    check.verdict = log.removed() ? RemovalCheck::Verdict::finish : RemovalCheck::Verdict::remove;
}

} // namespace

RemovalCheck classify_removal(const std::string& game_dir, const std::string& tools,
                              const std::vector<KnownLog>& logs, int index) {
    RemovalCheck check;
    const KnownLog* log = known_log(logs, index);
    // Tested before anything else, since the newest verdict below would otherwise pass a patch of
    // another folder on to the reversal.
    if (log != nullptr && made_in_another_folder(*log, game_dir, tools)) {
        refuse(check, "other_folder",
               formatted("%s says that patch was made in the game folder %s",
                         log->receipt_path.c_str(), receipt_game_folder(*log->receipt).c_str()));
        return check;
    }
    if (log == nullptr || !log->archive_known()) {
        check.verdict = RemovalCheck::Verdict::newest;
        return check;
    }
    const std::string& name = log->summary.header.archive_name;
    const KnownLog* unreadable = nullptr;
    for (const KnownLog& other : logs) {
        // Only higher indexes are newer, and an empty log has no records that could depend on this
        // patch.
        if (other.index <= index || other.empty) {
            continue;
        }
        if (!other.usable()) {
            // Keeps the first unreadable log, which is the one the refusal names. Below, one whose
            // archive is unknown is counted as being of this archive, since that cannot be ruled
            // out.
            unreadable = unreadable != nullptr ? unreadable : &other;
            // A log of another archive, read whole or not, leaves the newest alone.
            if (!other.archive_known() || other.summary.header.archive_name == name) {
                check.newer.push_back(other.index);
            }
        } else if (other.summary.header.archive_name == name) {
            check.newer.push_back(other.index);
        }
    }
    // Comes before the unreadable test on purpose: with no newer log of this archive the patch is
    // undone in the ordinary way, whatever logs of other archives hold.
    if (check.newer.empty()) {
        check.verdict = RemovalCheck::Verdict::newest;
        return check;
    }
    // Here the patch would be removed from under newer ones, so an unreadable log blocks it even
    // when it is of another archive: its locators might have pointed into this patch's region.
    if (unreadable != nullptr) {
        refuse(check, "newer_log_unreadable",
               formatted("the newer %s cannot be read whole, so what it did cannot be told",
                         unreadable->path.c_str()),
               unreadable->index);
        return check;
    }
    check.verdict = RemovalCheck::Verdict::remove;
    return check;
}

void check_removal(RemovalCheck& check, const std::vector<KnownLog>& logs, int index,
                   const std::vector<WalkStep>& steps, ReadMedium& medium) {
    const KnownLog* log = known_log(logs, index);
    // Any other verdict is already final and must not be overwritten.
    if (check.verdict != RemovalCheck::Verdict::remove || log == nullptr) {
        return;
    }
    if (!log->usable()) {
        refuse(check, "log_damaged",
               log->path + " cannot be used, so what it would give back cannot be told");
        return;
    }
    // An empty receipt is as good as none: the removal has to be written into an existing one
    // before the archive changes.
    if (log->receipt_path.empty() || log->receipt_empty) {
        refuse(check, "no_receipt",
               log->path + " has no receipt, in which the removal would be recorded");
        return;
    }
    // The newer logs of the archive must be undone in the forecast, or the
    // patch is not judged as the reversal will find it.
    for (const int newer : check.newer) {
        const WalkStep* step = find_step(steps, newer);
        // Its archive could not be opened (or another run holds it): say so,
        // rather than that the newer log would be kept.
        if (step != nullptr && step->kind == StepKind::no_archive) {
            refuse_unworkable(check, *step);
            return;
        }
        // Restored and already undone both leave the archive as it was before that newer log. Any
        // other step, or none, would have this log judged over bytes the reversal will not meet.
        if (step == nullptr ||
            (step->kind != StepKind::restored && step->kind != StepKind::already_undone)) {
            refuse(check, "newer_log_kept",
                   formatted("the newer %s would be kept by a reversal, so %s cannot be judged "
                             "as the reversal will find it",
                             known_log(logs, newer)->path.c_str(), log->path.c_str()),
                   newer);
            return;
        }
    }
    // May change the verdict to finish, already_removed or refused. Only remove and finish go on,
    // because the dependency tests matter only when old values will be written.
    check_own_step(check, *log, find_step(steps, index));
    if (check.verdict != RemovalCheck::Verdict::remove &&
        check.verdict != RemovalCheck::Verdict::finish) {
        return;
    }
    Covered covered;
    if (!read_covered(*log, medium, covered)) {
        refuse(check, "log_damaged", log->path + " no longer reads as it did");
        return;
    }
    // Goes through all newer logs, not just check.newer, because a patch of another archive can
    // have retargeted a locator that pointed into this region.
    for (const KnownLog& other : logs) {
        if (other.index <= index || other.empty) {
            continue;
        }
        check_newer(check, *log, other, covered, medium);
        if (check.verdict == RemovalCheck::Verdict::refused) {
            return;
        }
    }
}

std::string removal_advice(const RemovalCheck& check, const std::string& undo_command) {
    const std::string undo = "undo down to it with " + undo_command +
                             ", then apply the newer patches of its archive again";
    // rfind from position 0 can match only at the start, so this is a prefix test. A new code that
    // begins with newer_ gets this advice without a change here.
    if (check.code.rfind("newer_", 0) == 0 || check.code == "no_receipt") {
        return "to remove it, " + undo;
    }
    if (check.code == "other_folder") {
        return "run it in that folder";
    }
    if (check.code == "archive_busy") {
        return "run again once the other run has finished";
    }
    if (check.code == "not_applied" || check.code == "log_damaged" || check.code == "log_edited" ||
        check.code == "receipt_unreadable" || check.code == "block_replaced") {
        return "see what cdrm_inspect logs says of it";
    }
    // Reached for archive_unopenable, the one code set here that has no branch above.
    return "run again once it can be read and written";
}

namespace {

std::string names_of(const std::vector<int>& indexes) {
    std::vector<std::string> names;
    for (const int index : indexes) {
        names.push_back(patch_log_name(index));
    }
    return spoken_list(names);
}

} // namespace

std::string removal_words(const std::string& log_path, const std::string& archive_path,
                          const LogHeader& header, const std::vector<int>& newer, bool forecast) {
    // An archive grown from 0x1000 to 0x1800 is reported as 2048 bytes from 00001000.
    const unsigned size = unsigned{header.patched_size} - unsigned{header.original_size};
    const unsigned from = header.original_size;
    if (forecast) {
        return formatted("%s would be removed alone: its old values would be back in %s, and its "
                         "%u bytes from %08x would stay there unused until the undo of the newer "
                         "%s cuts them too",
                         log_path.c_str(), archive_path.c_str(), size, from,
                         names_of(newer).c_str());
    }
    return formatted("Done: %s was removed alone: its old values are back in %s, and its %u bytes "
                     "from %08x stay there unused until the undo of the newer %s cuts them too\n",
                     log_path.c_str(), archive_path.c_str(), size, from, names_of(newer).c_str());
}

std::string already_removed_words(const std::string& log_path, const std::string& archive_path,
                                  const std::vector<int>& newer, bool forecast) {
    // The forecast is a fragment for the caller to place in a line, while the other form ends its
    // sentence and its line.
    return formatted("%s was removed alone already: its old values are back, and its block waits "
                     "for the newer %s of %s%s",
                     log_path.c_str(), names_of(newer).c_str(), archive_path.c_str(),
                     forecast ? "; nothing would change" : ". Nothing was changed\n");
}

} // namespace cdrm
