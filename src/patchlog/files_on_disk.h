// The files a run of the reversal, a removal or a forget works on: archives
// opened for writing and locked from their first use to the end of the run,
// and the tool's own files in Tools.
#pragma once

#include "patchlog/reversal_walk.h"

#include <memory>
#include <string>
#include <vector>

namespace cdrm {

/// Opens the archive as the reversal does: for writing, without waiting. A
/// hold by another program is Problem::other, never Problem::busy, which is
/// kept for another run of the tool, told by the lock alone.
[[nodiscard]] platform::Result<platform::File> open_archive_for_reversal(const std::string& path);

/// An archive the run holds open and locked.
class ArchiveOnDisk final : public WalkArchive {
public:
    /// `changed` is set once the archive is written to, or a write was tried.
    ArchiveOnDisk(platform::File file, std::int64_t size, std::string path, bool& changed);

    const ByteSource& bytes() const override { return bytes_; }
    const std::string& path() const { return path_; }

    /// Writes the old values back and cuts the archive; both are on disk before it returns.
    Outcome undo(const PatchLog& log, const std::string& log_path) override;

    /// Writes the old values back and leaves the archive's size: on disk before
    /// it returns.
    Outcome write_old_values(const PatchLog& log, const std::string& log_path);

private:
    Outcome restore(const PatchLog& log, const std::string& log_path, bool cut);

    // The file as measured, and as cut since.
    struct Bytes final : ByteSource {
        Bytes(const platform::File& file, std::int64_t size) : file_(file), size_(size) {}
        std::int64_t size() const override { return size_; }
        [[nodiscard]] bool read(std::int64_t position, void* buffer,
                                std::size_t count) const override;
        const platform::File& file_;
        std::int64_t size_;
    };

    platform::File file_;
    Bytes bytes_;
    std::string path_;
    bool& changed_;
};

class FilesOnDisk final : public WalkMedium {
public:
    /// `tools` is Tools as the run names it, for the sync of its deletions.
    explicit FilesOnDisk(std::string tools) : tools_(std::move(tools)) {}

    platform::Result<ReadableFile> open_log(const std::string& path) override;
    platform::Result<std::unique_ptr<ByteSource>> read_archive(const std::string& path) override;
    /// The archive, opened and locked at its first use; the same one after.
    platform::Result<WalkArchive*> archive(const std::string& path) override;
    /// The same, as the archive it is.
    platform::Result<ArchiveOnDisk*> archive_on_disk(const std::string& path);
    platform::Status remove(const std::string& path) override;
    platform::Status empty_out(const std::string& path) override;
    platform::Status sync_tools() override;

    /// Whether the run wrote to an archive or deleted or emptied a file, or tried to.
    bool changed() const { return changed_; }

private:
    std::string tools_;
    bool changed_ = false;
    std::vector<std::unique_ptr<ArchiveOnDisk>> archives_;
};

} // namespace cdrm
