/*
 * Decides whether a log may be forgotten, without changing anything, and words the answer.
 * check_forget first rules out logs by their own state, then by the step at which the reversal's
 * walk left them, and last by the archive's bytes, where neither a value the patch wrote nor the
 * block it appended may remain. The order matters, as later checks rely on what earlier ones
 * settled, such as a usable log and a judgement being there. Each refusal carries a short code
 * that forget_advice and forget_patch compare as text, so a renamed code must be changed there
 * too.
 */
#include "patchlog/forget_check.h"

#include "formats/little_endian.h"
#include "patchlog/log_judgement.h"
#include "support/paths.h"
#include "support/text.h"

#include <memory>

namespace cdrm {
namespace {

// The position is given only where a trace of the patch was found in the archive.
ForgetCheck refused(const char* code, std::string why,
                    std::optional<std::int64_t> position = std::nullopt) {
    return {false, code, std::move(why), position};
}

// A field that would pass the end is not read: in an archive of 100 bytes position 96 is the last
// that works, since 96 + 4 = 100. So a field lying beyond an archive that became shorter does not
// count as still holding the patch's value.
bool u32_at(const ByteSource& bytes, std::int64_t position, std::uint32_t& value) {
    unsigned char field[4];
    if (position + 4 > bytes.size() || !bytes.read(position, field, 4)) {
        return false;
    }
    value = load_u32(field);
    return true;
}

// The first field, as the archive will be when the reversal reaches the log,
// that holds a value the patch wrote (and that differs from the one before).
std::optional<std::int64_t> written_value_present(const KnownLog& log, const ByteSource& archive,
                                                  ReadMedium& medium, bool& readable) {
    // Stays false until the log has been read to its end. The caller must look at it first,
    // because an empty result from a log that failed to read does not mean that no value was
    // found.
    readable = false;
    platform::Result<ReadableFile> text = medium.open_log(log.path);
    if (!text.ok()) {
        return std::nullopt;
    }
    std::optional<std::int64_t> present;
    readable = for_each_record(PatchLog{&*text.value, log.summary}, [&](const LogRecord& record) {
        // The callback has no way to end the pass, so later records are passed over and the first
        // position found is kept.
        if (present) {
            return;
        }
        std::uint32_t value = 0;
        if (record.kind == LogRecord::Kind::size) {
            const SizeRecord& r = record.size;
            // A record whose new value equals the old one proves nothing, as the field holds that
            // value with or without the patch.
            if (r.new_value != r.old_value && u32_at(archive, r.position, value) &&
                value == r.new_value) {
                present = r.position;
            }
            return;
        }
        const LocatorRecord& r = record.locator;
        std::uint32_t size = 0;
        // Offset and size lie 4 and 8 bytes after the record's position: for a record at 0x100
        // they are read at 0x104 and 0x108, and 0x104 is reported. Both must match, since one
        // alone may agree by chance, but it is enough that the patch changed one of them. The
        // archive field at the position itself is not compared, as its new value is not logged.
        if ((r.new_cdrm_offset != r.old_cdrm_offset || r.new_cdrm_size != r.old_cdrm_size) &&
            u32_at(archive, std::int64_t{r.position} + 4, value) &&
            u32_at(archive, std::int64_t{r.position} + 8, size) && value == r.new_cdrm_offset &&
            size == r.new_cdrm_size) {
            present = std::int64_t{r.position} + 4;
        }
    });
    return present;
}

// The folder the log would go to must be one, or be missing: never a link or a file.
ForgetCheck forgotten_folder_usable(const std::string& tools, ForgetCheck allowed) {
    const std::string folder = join_path(tools, forgotten_folder);
    // Hands the favourable answer through unchanged or replaces it with a refusal. A missing
    // folder is fine, because forgotten_folder_ready makes it when the move is really done.
    switch (platform::entry_kind(folder)) {
    case platform::EntryKind::missing:
    case platform::EntryKind::directory:
        return allowed;
    case platform::EntryKind::link:
        return refused("forgotten_unusable",
                       with_native_separators(folder) + " is a link, which the tool never makes");
    default:
        return refused("forgotten_unusable", with_native_separators(folder) + " is not a folder");
    }
}

} // namespace

// The steps must run from the newest log to the oldest, as the walk makes them, and reach down to
// the index. The archive may be null when it was not opened.
ForgetCheck check_forget(const std::string& game_dir, const std::string& tools,
                         const std::vector<KnownLog>& logs, int index,
                         const std::vector<WalkStep>& steps, const ByteSource* archive,
                         ReadMedium& medium) {
    const KnownLog* log = known_log(logs, index);
    if (log == nullptr) {
        return refused("no_such_log", "there is no such log");
    }
    // Asked before usable(), so that an empty log gets its own code and the advice that the undo
    // deletes it.
    if (log->empty) {
        return refused("empty", log->path + " is empty, and the reversal deletes it");
    }
    if (!log->usable()) {
        return refused("log_damaged", log->path + " cannot be used, so what its patch did and "
                                                  "whether its archive still holds it cannot "
                                                  "be told");
    }
    // The message reads the receipt, so this must hold only for a log that has one.
    if (made_in_another_folder(*log, game_dir, tools)) {
        return refused("other_folder",
                       formatted("%s says that patch was made in the game folder %s, whose undo "
                                 "the log may be; forget it there",
                                 log->receipt_path.c_str(),
                                 receipt_game_folder(*log->receipt).c_str()));
    }
    // Also the case when the caller made no steps because the log's archive is not known.
    const WalkStep* step = find_step(steps, index);
    if (step == nullptr) {
        return refused("not_judged", log->path + " was not reached by the reversal's walk");
    }
    const std::string& archive_path = step->archive_path;
    if (step->kind == StepKind::no_archive) {
        // Looked up afresh, because only an archive that is really missing allows the forget: no
        // patch can be left in it. Any other trouble in opening it leaves the question open and is
        // refused.
        platform::Result<std::unique_ptr<ByteSource>> there = medium.read_archive(archive_path);
        if (!there.ok() && there.status.problem() == platform::Problem::not_found) {
            return forgotten_folder_usable(
                tools, {true, {}, archive_path + " is not in the game folder", std::nullopt});
        }
        // A newer log of the archive met the trouble first, and this one was passed by.
        platform::Problem problem = step->problem.problem();
        // The step's own problem comes first, then the first one found among steps for the same
        // archive. If log 3 met a busy archive and log 2 was passed by without a problem of its
        // own, forgetting log 2 still answers busy.
        for (const WalkStep& newer : steps) {
            if (problem == platform::Problem::none && newer.kind == StepKind::no_archive &&
                newer.archive_path == archive_path) {
                problem = newer.problem.problem();
            }
        }
        return refused(problem == platform::Problem::busy ? "archive_busy" : "archive_unopenable",
                       archive_path + " cannot be opened for the reversal, so whether it still "
                                      "holds the patch cannot be told");
    }
    if (step->kind == StepKind::restored) {
        return refused("still_applied",
                       formatted("%s still holds its patch (%s): a reversal undoes it",
                                 archive_path.c_str(), log_state_words(step->judgement->state)));
    }
    if (step->kind == StepKind::already_undone) {
        return refused("undone", archive_path + " already has its values from before the patch, "
                                                "and a reversal deletes the log");
    }
    // From here on the step is a kept one with a judgement, which the code below reads without
    // asking again.
    if (step->kind != StepKind::kept || !step->judgement) {
        return refused("not_judged", log->path + " cannot be judged against its archive");
    }
    // A replaced block does not refuse the forget here, as the block's bytes are compared with the
    // receipt's hash further down. The other verdicts put the log or its receipt in doubt, and
    // each gets its own code, with other_folder for what remains.
    if (step->receipt_verdict != ReceiptVerdict::agrees &&
        step->receipt_verdict != ReceiptVerdict::block_replaced) {
        return refused(step->receipt_verdict == ReceiptVerdict::unreadable   ? "receipt_unreadable"
                       : step->receipt_verdict == ReceiptVerdict::log_edited ? "log_edited"
                                                                             : "other_folder",
                       step->verdict_words);
    }
    const Judgement& judgement = *step->judgement;
    // States that call for an undo are let through as well: the walk kept the log all the same,
    // and the comparison with the archive's bytes below decides. What is left are states that say
    // nothing about the patch.
    if (judgement.state != LogState::changed && judgement.state != LogState::size_mismatch &&
        judgement.state != LogState::not_as_left && !needs_undo(judgement.state)) {
        return refused("archive_unreadable",
                       archive_path + " cannot be read, so whether it still holds the patch "
                                      "cannot be told");
    }
    if (archive == nullptr) {
        return refused("archive_unreadable", archive_path + " cannot be read");
    }
    // The archive as the reversal finds it at this log: the newer logs of it undone.
    std::vector<std::unique_ptr<ReadableFile>> texts;
    // Each layer points at the view beneath it and at its patch, and each patch at its text. They
    // are held by pointer so that these addresses survive the growth of the vectors, and declared
    // in this order so that the layers are destroyed first.
    std::vector<std::unique_ptr<PatchLog>> patches;
    std::vector<std::unique_ptr<RestoredArchive>> layers;
    const ByteSource* view = archive;
    // A newer patch may have written over a field of this one, and undoing it would bring this
    // patch's value back, so the look must be at the archive after that. With logs 5, 4 and 3 and
    // index 3, log 5 is laid over the archive and log 4 over that. Newer logs that the walk did
    // not restore are left out, as the reversal would not undo them either.
    for (auto newer = steps.begin(); newer != steps.end() && newer->index > index; ++newer) {
        if (newer->kind != StepKind::restored || !newer->summary ||
            newer->summary->header.archive_name != log->summary.header.archive_name) {
            continue;
        }
        platform::Result<ReadableFile> text = medium.open_log(newer->path);
        if (!text.ok()) {
            return refused("not_judged", newer->path + " cannot be read again");
        }
        texts.push_back(std::make_unique<ReadableFile>(std::move(*text.value)));
        patches.push_back(
            std::make_unique<PatchLog>(PatchLog{texts.back().get(), *newer->summary}));
        layers.push_back(std::make_unique<RestoredArchive>(*view, *patches.back()));
        view = layers.back().get();
    }
    bool readable = false;
    const std::optional<std::int64_t> present =
        written_value_present(*log, *view, medium, readable);
    // Tested before the result, which only counts if the whole log was read.
    if (!readable) {
        return refused("log_damaged", log->path + " no longer reads as it did");
    }
    // One field is enough to refuse: a patch that is partly there still needs its log.
    if (present) {
        return refused("values_present",
                       formatted("%s still holds at %08x a value that the patch of %s wrote, so "
                                 "the patch may still be there in part",
                                 archive_path.c_str(), static_cast<unsigned>(*present),
                                 log->path.c_str()),
                       *present);
    }
    // The block its receipt records, still where the patch put it, is a patch still there.
    if (log->receipt && !log->receipt_empty) {
        const Receipt& receipt = *log->receipt;
        // Added in 64 bits: an offset of 0xFFFFFF00 and a size of 0x200 end at 0x100000100, which
        // 32 bits would wrap to 0x100 and so pass the size test below.
        const std::int64_t block_end = std::int64_t{receipt.block_offset} + receipt.block_size;
        // Hashed only when the view holds the whole block and the receipt records one of more than
        // zero bytes. The view is used instead of the archive, so the bytes are those left after
        // the newer patches are undone.
        const std::optional<std::string> block =
            view->size() >= block_end && receipt.block_size > 0
                ? hash_of(*view, receipt.block_offset, receipt.block_size)
                : std::nullopt;
        if (block && *block == receipt.block_hash) {
            return refused("block_present",
                           formatted("%s still holds at %08x the block that the patch of %s "
                                     "appended, so the patch may still be there in part",
                                     archive_path.c_str(), unsigned{receipt.block_offset},
                                     log->path.c_str()),
                           std::int64_t{receipt.block_offset});
        }
    }
    const char* what = judgement.state == LogState::size_mismatch
                           ? "has a size the patch never gave it"
                           : "holds other values than the patch left there";
    // The folder is looked at last, so a reason that lies in the archive is told before one the
    // user can clear by moving something away.
    return forgotten_folder_usable(
        tools,
        {true,
         {},
         formatted("%s %s, and none of the values the patch wrote", archive_path.c_str(), what),
         std::nullopt});
}

// The result is the end of a sentence, without a full stop or line break, which the caller sets
// after its own words. The last line serves the codes not named above it: archive_unreadable,
// archive_unopenable and not_judged.
std::string forget_advice(const ForgetCheck& check, const std::string& undo_command) {
    const std::string& code = check.code;
    if (code == "forgotten_unusable") {
        return "move it away, then run again";
    }
    if (code == "archive_busy") {
        return "run again once the other run has finished";
    }
    if (code == "still_applied") {
        return "undo the patch instead, with " + undo_command;
    }
    if (code == "undone" || code == "empty") {
        return "the undo deletes the log: " + undo_command;
    }
    if (code == "values_present" || code == "block_present") {
        return "the game's repair (verify its files) puts the archive back as it was before the "
               "patch, and the undo then deletes the log";
    }
    if (code == "other_folder" || code == "no_such_log") {
        return "forget only the log of a patch that its archive no longer holds";
    }
    if (code == "log_damaged" || code == "receipt_unreadable" || code == "log_edited") {
        return "see what cdrm_inspect logs says of it";
    }
    return "run again once the archive can be read";
}

// The reason is set in the middle of a sentence, so it must be a clause without a full stop. Only
// the text for a finished forget ends with a line break, as forget_patch passes it straight to
// say_text; whoever asks for a forecast adds its own.
std::string forgotten_words(const std::string& log_path, const ForgetCheck& check,
                            const std::string& moved_to, bool with_receipt, bool forecast) {
    if (forecast) {
        return formatted("%s would be forgotten: %s. It would be moved to %s%s; the archive would "
                         "not be touched",
                         log_path.c_str(), check.why.c_str(), moved_to.c_str(),
                         with_receipt ? ", with its receipt" : "");
    }
    return formatted("Done: %s was forgotten: %s. It was moved to %s%s; the archive was not "
                     "touched\n",
                     log_path.c_str(), check.why.c_str(), moved_to.c_str(),
                     with_receipt ? ", with its receipt" : "");
}

} // namespace cdrm
