#include "patchlog/reversal.h"

#include "formats/byte_source.h"
#include "patchlog/archive_path.h"
#include "patchlog/log_folder.h"
#include "patchlog/log_format.h"
#include "patchlog/log_judgement.h"
#include "patchlog/reversal_walk.h"
#include "platform/files.h"
#include "support/console.h"
#include "support/outcome.h"
#include "support/paths.h"
#include "support/run_together.h"
#include "support/text.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace cdrm {
namespace {

const char* const tools_folder = "Tools";

void announce_restores(const PatchLog& log) {
    (void)for_each_record(log, [](const LogRecord& record) {
        if (record.kind == LogRecord::Kind::size) {
            const SizeRecord& r = record.size;
            say("Restore entry located at %08x: size %08x -> %08x\n", unsigned{r.position},
                unsigned{r.new_value}, unsigned{r.old_value});
        } else {
            const LocatorRecord& r = record.locator;
            say("Restore entry located at %08x: archive -> %08x , offset %08x -> %08x , size "
                "%08x -> %08x\n",
                unsigned{r.position}, unsigned{r.old_archive}, unsigned{r.new_cdrm_offset},
                unsigned{r.old_cdrm_offset}, unsigned{r.new_cdrm_size}, unsigned{r.old_cdrm_size});
        }
    });
}

// An archive the reversal holds open and locked from its first log to the end.
class ArchiveOnDisk final : public WalkArchive {
public:
    ArchiveOnDisk(platform::File file, std::int64_t size, std::string path)
        : file_(std::move(file)), bytes_(file_, size), path_(std::move(path)) {}

    const ByteSource& bytes() const override { return bytes_; }

    // Writes the old values back and cuts the archive; both are on disk before it returns.
    Outcome undo(const PatchLog& log, const std::string& log_path) override {
        announce_restores(log);
        platform::Status written;
        std::int64_t failed_at = 0;
        const bool whole =
            for_each_restore(log, [&](std::int64_t position, const std::string& run) {
                written = file_.write_all(position, run.data(), run.size());
                failed_at = position;
                return written.ok();
            });
        if (!written.ok()) {
            return Outcome::stop(formatted("Cannot write to %s at %08x: %s. %s was kept and %s was "
                                           "not cut; run the reversal again once the archive can "
                                           "be written\n",
                                           path_.c_str(), static_cast<unsigned>(failed_at),
                                           written.reason().c_str(), log_path.c_str(),
                                           path_.c_str()));
        }
        if (!whole) {
            return Outcome::stop(formatted("%s changed while it was read; it was kept and %s was "
                                           "not cut\n",
                                           log_path.c_str(), path_.c_str()));
        }
        const std::int64_t original = log.header().original_size;
        say("truncate %s to %d bytes\n", path_.c_str(), static_cast<int>(original));
        const platform::Status cut = file_.set_length(original);
        if (!cut.ok()) {
            // The log is what a second run needs to cut the archive after all.
            return Outcome::stop(formatted("Cutting %s failed (%s); %s was kept, so run the "
                                           "reversal again to finish it\n",
                                           path_.c_str(), cut.reason().c_str(), log_path.c_str()));
        }
        bytes_.size_ = original;
        const platform::Status synced = file_.sync();
        if (!synced.ok()) {
            return Outcome::stop(formatted("%s could not be put on disk (%s); %s was kept, so run "
                                           "the reversal again to finish it\n",
                                           path_.c_str(), synced.reason().c_str(),
                                           log_path.c_str()));
        }
        return Outcome::success();
    }

private:
    // The file as measured, and as cut since.
    struct Bytes final : ByteSource {
        Bytes(const platform::File& file, std::int64_t size) : file_(file), size_(size) {}
        std::int64_t size() const override { return size_; }
        [[nodiscard]] bool read(std::int64_t position, void* buffer,
                                std::size_t count) const override {
            return FileBytes(file_, size_).read(position, buffer, count);
        }
        const platform::File& file_;
        std::int64_t size_;
    };

    platform::File file_;
    Bytes bytes_;
    std::string path_;
};

class FilesOnDisk final : public WalkMedium {
public:
    platform::Result<ReadableFile> open_log(const std::string& path) override {
        return open_for_reading(path);
    }

    platform::Result<WalkArchive*> archive(const std::string& path) override {
        platform::Result<platform::File> opened =
            platform::open_regular(path, platform::Access::read_write);
        if (!opened.ok()) {
            // Held by another program, not by a run of the tool: that is told
            // by the lock below alone.
            const platform::Problem problem = opened.status.problem() == platform::Problem::busy
                                                  ? platform::Problem::other
                                                  : opened.status.problem();
            return {platform::Status::failure(problem, opened.status.reason()), {}};
        }
        platform::Status locked = opened.value->try_lock();
        if (!locked.ok()) {
            return {platform::Status::failure(platform::Problem::busy, locked.reason()), {}};
        }
        const platform::Result<std::int64_t> size = opened.value->size();
        if (!size.ok()) {
            return {size.status, {}};
        }
        archives_.push_back(
            std::make_unique<ArchiveOnDisk>(std::move(*opened.value), *size.value, path));
        return {{}, archives_.back().get()};
    }

    platform::Status remove(const std::string& path) override {
        return platform::remove_file(path);
    }

    platform::Status sync_tools() override { return platform::sync_directory(tools_folder); }

private:
    std::vector<std::unique_ptr<ArchiveOnDisk>> archives_;
};

class Printer final : public WalkObserver {
public:
    void starting(const std::string& log_path) override {
        say("Uninstalling %s\n", log_path.c_str());
    }
    void finished(const WalkStep& step) override {
        say_text(step.message);
        if (step.kind != StepKind::missing && !step.deleted) {
            kept_ = true;
        }
    }
    bool kept() const { return kept_; }

private:
    bool kept_ = false;
};

// The lowest log the reversal undoes: "tiger_patchN.log" (N of 1 or more)
// asks to undo down to that log, any other text for all of them.
int lowest_index_asked(const std::string& log_argument) {
    const std::size_t cut = log_argument.find_last_of("\\/");
    const std::optional<int> index =
        log_index_of(cut == std::string::npos ? log_argument : log_argument.substr(cut + 1));
    return index.value_or(0);
}

// The logs are read from Tools here, while archives are opened under the first
// argument: both must be one folder, or one copy's log would restore another.
Outcome check_one_folder(const std::string& tiger_file_dir) {
    const std::string here = platform::current_directory();
    const platform::Result<bool> same = platform::same_entry(".", tiger_file_dir);
    if (!same.ok()) {
        return Outcome::stop(formatted("Cannot find the game folder %s (%s); nothing was changed\n",
                                       tiger_file_dir.c_str(), same.status.reason().c_str()) +
                             run_together_hint({tiger_file_dir}));
    }
    if (!*same.value) {
        return Outcome::stop(formatted(
            "The game folder %s is not the folder this run was started in (%s). The reversal "
            "reads the patch logs in Tools of the folder it is started in and restores the "
            "archives of the game folder, so both must be one: start it in the game folder with "
            "that folder as the first argument. Nothing was changed\n",
            tiger_file_dir.c_str(), here.c_str()));
    }
    return Outcome::success();
}

} // namespace

RunStatus reverse_patches(const std::string& tiger_file_dir, const std::string& log_argument) {
    const Outcome one_folder = check_one_folder(tiger_file_dir);
    if (!one_folder.ok()) {
        say_text(one_folder.message());
        return RunStatus::refused;
    }
    const std::string tools_place =
        with_native_separators(join_path(platform::current_directory(), tools_folder));
    platform::Result<platform::DirectoryLock> lock = platform::lock_directory(tools_folder);
    if (!lock.ok() && lock.status.problem() == platform::Problem::busy) {
        say("Another run of the tool is working in %s; nothing was changed\n", tools_place.c_str());
        return RunStatus::refused;
    }
    if (!lock.ok() && lock.status.problem() != platform::Problem::not_found) {
        say("Cannot lock %s against other runs (%s); nothing was changed\n", tools_place.c_str(),
            lock.status.reason().c_str());
        return RunStatus::refused;
    }
    // No run goes on unlocked: without a Tools folder to lock there is no log to undo.
    platform::Result<LogFolder> folder =
        lock.ok() ? list_log_folder(tools_folder)
                  : platform::Result<LogFolder>{lock.status, std::nullopt};
    if (!folder.ok() && folder.status.problem() != platform::Problem::not_found &&
        folder.status.problem() != platform::Problem::not_regular) {
        say("Cannot read the folder %s (%s); nothing was changed\n", tools_place.c_str(),
            folder.status.reason().c_str());
        return RunStatus::refused;
    }
    const int lowest = lowest_index_asked(log_argument);
    const bool any_log = folder.ok() && !folder.value->indexes.empty();
    if (lowest > 0 && (!any_log || !std::binary_search(folder.value->indexes.begin(),
                                                       folder.value->indexes.end(), lowest))) {
        say("There is no %s to undo down to; nothing was changed\n",
            with_native_separators(join_path(join_path(platform::current_directory(), tools_folder),
                                             patch_log_name(lowest)))
                .c_str());
        return RunStatus::refused;
    }
    if (folder.ok()) {
        // Under the lock no other run is making these: they are what stopped runs left.
        std::vector<std::string> removed;
        std::vector<std::string> leftovers = folder.value->partials;
        leftovers.insert(leftovers.end(), folder.value->orphans.begin(),
                         folder.value->orphans.end());
        for (const std::string& name : leftovers) {
            if (platform::remove_file(join_path(tools_folder, name)).ok()) {
                removed.push_back(name);
            }
        }
        say_text(leftovers_removed_text(tools_place, removed));
    }
    if (!any_log) {
        say("No patch log was found in %s, so there is nothing to undo\n", tools_place.c_str());
        return RunStatus::done;
    }
    FilesOnDisk files;
    Printer printer;
    // Archives are opened in the game folder as a full path, so that a
    // drive-relative "Y:" means the folder it stands for, not the drive's root.
    walk_logs(full_folder_path(tiger_file_dir), tools_folder, *folder.value, files, printer,
              lowest);
    return printer.kept() ? RunStatus::left_changed : RunStatus::done;
}

} // namespace cdrm
