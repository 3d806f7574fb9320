// What the reversal's walk, and the checks of a removal or a forget, know of
// each log in Tools before anything is judged: whether it opens, what it says,
// and its receipt. Read once, first, so that each log can be judged with the
// others of its archive.
#pragma once

#include "formats/byte_source.h"
#include "patchlog/log_folder.h"
#include "patchlog/patch_log.h"
#include "patchlog/receipt.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cdrm {

/// What a judgement reads: the real files, or views of them.
class ReadMedium {
public:
    virtual ~ReadMedium() = default;
    /// A log, a receipt or a half-made one, by its path in Tools.
    [[nodiscard]] virtual platform::Result<ReadableFile> open_log(const std::string& path) = 0;
    /// The archive as it is now, for reading alone; no lock is taken.
    [[nodiscard]] virtual platform::Result<std::unique_ptr<ByteSource>>
    read_archive(const std::string& path) = 0;
};

/// The files on disk as they are, for a judgement made before anything changes.
class FilesToRead : public ReadMedium {
public:
    platform::Result<ReadableFile> open_log(const std::string& path) override;
    platform::Result<std::unique_ptr<ByteSource>> read_archive(const std::string& path) override;
};

struct KnownLog {
    int index = 0;
    std::string path;
    platform::Status open_problem; ///< set when it could not be opened
    bool empty = false;
    LogSummary summary;
    std::shared_ptr<const HeldLogText> text; ///< its text as read then, when held
    std::string receipt_path;                ///< when the log has a receipt
    std::optional<Receipt> receipt;          ///< when that could be read
    std::string receipt_problem;             ///< why it could not
    /// An empty receipt is one a stopped patch had not yet written: it holds no
    /// check, and the log is judged alone, as a log from before receipts.
    bool receipt_empty = false;

    bool usable() const { return open_problem.ok() && !empty && summary.ok(); }
    /// True when its archive is known: its first line could be read.
    bool archive_known() const { return open_problem.ok() && !empty && summary.header_read(); }
    /// True for a patch that was removed alone, below newer ones of its archive.
    bool removed() const { return receipt && receipt->removal; }
};

/// The path the walk names the log of `index` by: "Tools/tiger_patchN.log"
/// when `tools_place` is "Tools", else the two joined as the system joins paths.
std::string walk_log_path(const std::string& tools_place, int index);

/// Reads every log of `folder`, lowest index first, with its receipt; each
/// text is held while the run's budget for held text lasts.
std::vector<KnownLog> read_known_logs(const std::string& tools_place, const LogFolder& folder,
                                      ReadMedium& medium);

/// True when the log's receipt says its patch was made in another game folder
/// than `game_dir` (a Tools that copies of the game share, or a copied log),
/// and is no copy of one that folder's Tools (`tools` is this one) still holds.
bool made_in_another_folder(const KnownLog& log, const std::string& game_dir,
                            const std::string& tools);

/// The log of `index` among `logs`; null when there is none.
const KnownLog* known_log(const std::vector<KnownLog>& logs, int index);

} // namespace cdrm
