// What the stages of patch mode hand one another: the command line, and what
// each stage found or opened. Each stage returns its own product; `patch_asset`
// owns them all, and with them every file handle of the run.
#pragma once

#include "inject/patch_log_file.h"
#include "platform/files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace cdrm {

struct PatchArguments {
    std::string tiger_file_dir;
    std::string drm_file_path;
    std::string section_no;
    std::string asset_file_path;
    std::string cdrm_file_path;
    std::string archive_path;
    std::string additional_assets;
};

/// What the patch driver found and opened.
struct DriverProduct {
    std::int32_t section_number = 0;
    bool find_additional = false;
    std::uint32_t source_section_count = 0;
    std::uint32_t locator_word = 0;
    std::string asset_log_path;
    std::string archive_base_name;
    /// The archive, open for reading and writing and locked; absent when it
    /// could not be opened (the append stage reports that, as `archive_problem`).
    std::optional<platform::File> archive;
    platform::Status archive_problem;
    platform::File asset;              ///< the asset, or the name file naming it
    platform::DirectoryLock game_lock; ///< on Tools, whenever `archive` is open to be written
    /// Tools as found under that lock, for the log the patch makes.
    std::optional<ToolsJudgement> tools;
};

/// A name file's work copy in the tool's folder, made by this run. It is
/// removed when the run is done with it, or when the run stops, whatever stops it;
/// the stages remove it themselves where a copy that stays can still be told.
class WorkCopy {
public:
    WorkCopy() = default;
    explicit WorkCopy(std::string path) : path_(std::move(path)) {}
    ~WorkCopy() { (void)remove(); }
    WorkCopy(WorkCopy&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkCopy& operator=(WorkCopy&& other) noexcept {
        if (this != &other) {
            (void)remove();
            path_ = std::exchange(other.path_, {});
        }
        return *this;
    }
    WorkCopy(const WorkCopy&) = delete;
    WorkCopy& operator=(const WorkCopy&) = delete;

    bool made() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    /// Removes the work copy (one already gone, as a compressor may leave it, is
    /// no failure). When it cannot be removed, returns the note that
    /// names it and says what to do, for the end of the run's message: the next
    /// patch from a name file would find it in the way. Empty otherwise.
    [[nodiscard]] std::string remove() {
        if (!made()) {
            return {};
        }
        const platform::Status removed = platform::remove_file(path_);
        std::string note;
        if (!removed.ok() && removed.problem() != platform::Problem::not_found) {
            note = "The work copy " + path_ + " could not be removed (" + removed.reason() +
                   "). Delete it by hand before the next patch from a name file\n";
        }
        path_.clear();
        return note;
    }

private:
    std::string path_;
};

/// What the compressed-block preparation hands on to the append.
struct PreparedBlock {
    std::string compressed_block_path;
    std::string asset_file_path;
    platform::File asset; ///< open on `asset_file_path`
    WorkCopy work_copy;   ///< made only on the name-file route
};

} // namespace cdrm
