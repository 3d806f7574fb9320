// The reversal's walk over the patch logs in Tools. It takes every log there,
// the highest index first, and judges the logs of each archive as one chain:
// a log whose patch is already undone (by a reversal that could not delete it,
// or by a repair that put the original archive back) is recognised and
// deleted, and a log is deleted only once every newer log of its archive is.
//
// The reversal walks it to make the writes; the inspector walks it over views
// of the archives to tell what a reversal would do. Both see the same steps.
#pragma once

#include "formats/byte_source.h"
#include "patchlog/known_log.h"
#include "patchlog/log_folder.h"
#include "patchlog/log_judgement.h"
#include "patchlog/patch_log.h"
#include "patchlog/receipt.h"
#include "support/outcome.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cdrm {

/// One archive as the walk works on it, open and locked for the whole walk.
class WalkArchive {
public:
    virtual ~WalkArchive() = default;
    /// The archive as it is now, or for a forecast as it will be by then.
    virtual const ByteSource& bytes() const = 0;
    /// Writes the log's old values back, cuts the archive to the log's original
    /// size and makes both durable. The message says why it could not.
    virtual Outcome undo(const PatchLog& log, const std::string& log_path) = 0;
};

/// What the walk reads, changes and deletes: the real files, or views of them.
class WalkMedium : public ReadMedium {
public:
    /// The archive, open for writing and locked. The status says why not.
    [[nodiscard]] virtual platform::Result<WalkArchive*> archive(const std::string& path) = 0;
    /// Deletes a file of the tool's in Tools.
    [[nodiscard]] virtual platform::Status remove(const std::string& path) = 0;
    /// Makes a log of the tool's empty, durably, before it is deleted.
    [[nodiscard]] virtual platform::Status empty_out(const std::string& path) = 0;
    /// Puts the deletions in Tools on disk, before the walk touches another archive.
    [[nodiscard]] virtual platform::Status sync_tools() = 0;
};

enum class StepKind {
    missing,        ///< no log of this index, below the highest one there
    unopenable,     ///< the log cannot be opened: kept
    empty,          ///< a zero-byte log: its patch stopped before the log was written
    damaged,        ///< the log cannot be used: kept
    no_archive,     ///< its archive cannot be opened for the reversal: kept
    kept,           ///< the archive is not as the log says (see `judgement`): kept
    restored,       ///< the old values were written back and the archive cut
    already_undone, ///< the archive had no trace of the patch left
};

/// What the log's receipt says against the log and its archive.
enum class ReceiptVerdict {
    agrees,         ///< all agrees, or the log has no receipt (or an empty one)
    unreadable,     ///< the receipt cannot be read as one of this tool's: the log is kept
    log_edited,     ///< the log's text is not the one the receipt records: kept
    block_replaced, ///< the archive holds other data where the block was: kept
    other_folder,   ///< the patch looks undone here, and was made in another game folder: kept
};

/// What the walk did with one index.
struct WalkStep {
    int index = 0;       ///< the last index for a run of missing ones
    int first_index = 0; ///< the first index of a run of missing ones; else `index`
    std::string path;    ///< the log's path as the messages show it
    StepKind kind = StepKind::missing;
    std::optional<LogSummary> summary; ///< what the log says, once it could be read
    std::optional<Judgement> judgement;
    std::string archive_path;       ///< the archive the log names, once known
    platform::Status problem;       ///< why a file could not be opened, deleted, ...
    bool deleted = false;           ///< the log is gone, durably
    bool kept_for_newer = false;    ///< undone, kept while a newer log of the archive stays
    bool removed = false;           ///< its patch was removed alone (its receipt says so)
    bool below_scope = false;       ///< a removed patch undone below the logs asked for
    bool stops = false;             ///< the walk ends here, before the older logs
    std::string receipt_path;       ///< the log's receipt, when it has one
    std::optional<Receipt> receipt; ///< what it says, when it could be read
    ReceiptVerdict receipt_verdict = ReceiptVerdict::agrees;
    /// For a log kept for what its receipt says: the reversal's words for why,
    /// before "; the log was kept and nothing was changed".
    std::string verdict_words;
    std::string message; ///< what the reversal says of it, after its own output
};

/// What the walk is told at each step; the reversal prints, the inspector keeps.
class WalkObserver {
public:
    virtual ~WalkObserver() = default;
    /// Before the walk works on a log present in Tools.
    virtual void starting(const std::string& log_path) = 0;
    virtual void finished(const WalkStep& step) = 0;
};

/// Which logs a walk undoes. Once it has undone the newest logs of an archive
/// down to a patch that was removed alone, it goes on and undoes the removed
/// ones below too, whatever the scope, so that a removed patch's block never
/// outlives the patches above it.
struct WalkScope {
    int lowest = 0;         ///< the newest logs down to this index
    std::optional<int> one; ///< this log alone, instead
    /// Only the logs of this archive (by the name in their first line); every
    /// archive when empty. Missing indexes are not told then.
    std::string archive;

    static WalkScope down_to(int index) { return {index, std::nullopt, {}}; }
    static WalkScope only(int index) { return {0, index, {}}; }
    bool covers(int index) const { return one ? index == *one : index >= lowest; }
};

/// The step of a present log of `index` among `steps`; null when there is none.
const WalkStep* find_step(const std::vector<WalkStep>& steps, int index);

/// Walks the logs of `folder` in `tools_place` ("Tools", as the paths in the
/// messages start), opening archives under `tiger_file_dir`, from the highest
/// index down, taking the logs `scope` covers; the others are left as they are.
/// `known`, when given, gets what the walk read of every log first.
void walk_logs(const std::string& tiger_file_dir, const std::string& tools_place,
               const LogFolder& folder, WalkMedium& medium, WalkObserver& observer,
               const WalkScope& scope = {}, std::vector<KnownLog>* known = nullptr);

} // namespace cdrm
