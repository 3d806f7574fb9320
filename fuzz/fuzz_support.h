// What the fuzz targets share: quiet output, a patch made in memory with the
// tool's own planner, the tool's own reversal judgement applied to it, and the
// reversal's own walk over logs in a scratch Tools folder and archives held in
// memory.
#pragma once

#include "inject/reference_patcher.h"
#include "patchlog/log_judgement.h"
#include "patchlog/reversal_walk.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cdrm::fuzz {

using Bytes = std::vector<unsigned char>;

/// Sends the tool's console output nowhere, once.
void silence_output();

/// A path in the temporary folder that no other running target uses.
std::string scratch_path(const std::string& name);

/// Writes `size` bytes to `path`; false when it could not.
[[nodiscard]] bool write_input(const std::string& path, const std::uint8_t* data, std::size_t size);

/// The request the targets plan with: the locator word of the fixtures' DRMs,
/// section 2 of 3 with an asset of 0x1000 bytes, the additional-asset pass, and
/// an asset log that does not exist.
ReferenceRequest sample_request();

/// The sample request with the section count, the section and the asset's size
/// taken from an input's first three bytes, when it has them, so the fuzzer can
/// steer them too.
ReferenceRequest request_from(const std::uint8_t* data, std::size_t size);

/// One write of a patch to its archive.
struct ArchiveWrite {
    std::int64_t position = 0;
    Bytes bytes;
};

/// An archive patched the way patch mode does it, and the log it wrote; or,
/// for a plan that patch mode refuses, the archive as it was and no log.
struct Patched {
    Bytes archive;
    std::string log;
    bool refused = false;
    /// What the patch writes to the archive after its log, in the tool's order:
    /// the zeros up to the block, the block, the zeros behind it, each rewrite.
    std::vector<ArchiveWrite> writes;
};

/// Plans the patch of `original` with `block` appended, writes the log's text,
/// appends the block and makes the planned rewrites, all in memory. Locators
/// get `archive_value` and the append's offset and size.
Patched patch_in_memory(const Bytes& original, const Bytes& block, const ReferenceRequest& request,
                        std::uint32_t archive_value,
                        const std::string& archive_name = "bigfile.update2.000.000.tiger");

/// `archive` with `writes` made, the last of them only for its first `torn` bytes
/// when `torn` is not negative.
Bytes with_writes(Bytes archive, const std::vector<ArchiveWrite>& writes, std::size_t count,
                  std::ptrdiff_t torn = -1);

/// Undoes the log in memory as the reversal does: it reads the log, judges it
/// against the archive, writes the old bytes and cuts. False when the reversal
/// would refuse the log or the archive, or would find nothing to write.
bool reverse_in_memory(const std::string& log, Bytes& archive);

/// Aborts unless the reversal of `patched` gives back `original`, byte for byte
/// and size included, and a second look finds the log undone; a refused patch
/// must have changed nothing.
void check_undoable(const Bytes& original, const Patched& patched);

/// True when the reversal's reader takes the log as whole.
bool log_is_sound(const std::string& log);

/// The receipt a patch writes beside `patched`'s log, made in `game_folder`
/// with `block` appended to an archive of `original_size` bytes.
std::string receipt_for(const Patched& patched, const Bytes& block, std::size_t original_size,
                        const std::string& archive_name, const std::string& game_folder);

/// A game for the reversal's walk: its logs are files in a Tools folder (the
/// walk reads them as files), its archives bytes in memory.
class MemoryGame final : public WalkMedium {
public:
    /// Makes `tools` an empty folder, for this game alone.
    explicit MemoryGame(std::string tools);
    ~MemoryGame() override;

    const std::string& tools() const { return tools_; }
    /// Writes a log of `index` into Tools, replacing one there.
    void put_log(int index, const std::string& text);
    /// Writes any file into Tools.
    void put_file(const std::string& name, const std::string& text);
    bool has_log(int index) const;
    void remove_log(int index);
    /// The indexes of the logs in Tools, lowest first.
    std::vector<int> log_indexes() const;
    std::string log(int index) const;
    /// The archive of that name, made empty if the game has none yet.
    Bytes& bytes_of(const std::string& name) { return archives_[name]; }
    const std::map<std::string, Bytes>& archives() const { return archives_; }

    /// Walks every log in Tools as the reversal does, writing to the archives in
    /// memory and deleting the logs it deletes; `steps` gets what it did. A
    /// reversal that stops (killed, or the power gone) after `write_budget`
    /// writes and deletions, when not negative, does nothing more;
    /// one in a read-only Tools deletes nothing.
    void reverse(std::vector<WalkStep>* steps = nullptr, long write_budget = -1,
                 bool read_only_tools = false);

    /// Tidies Tools as a patch or a reversal does first: what stopped runs left
    /// is judged against the archives in memory, recovered or removed.
    void tidy();

    /// The game folder's full path, which receipts name.
    std::string game() const;

    platform::Result<ReadableFile> open_log(const std::string& path) override;
    platform::Result<std::unique_ptr<ByteSource>> read_archive(const std::string& path) override;
    platform::Result<WalkArchive*> archive(const std::string& path) override;
    platform::Status remove(const std::string& path) override;
    platform::Status empty_out(const std::string& path) override;
    platform::Status sync_tools() override { return {}; }

private:
    class Archive;
    /// False once a stopped reversal has made its last write or deletion.
    bool spend();

    std::string tools_;
    std::map<std::string, Bytes> archives_;
    std::vector<std::unique_ptr<Archive>> open_;
    bool limited_ = false;
    long budget_ = 0;
    bool read_only_ = false;
};

} // namespace cdrm::fuzz
