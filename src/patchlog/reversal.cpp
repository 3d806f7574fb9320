#include "patchlog/reversal.h"

#include "formats/byte_source.h"
#include "patchlog/archive_path.h"
#include "patchlog/leftovers.h"
#include "patchlog/log_argument.h"
#include "patchlog/log_folder.h"
#include "patchlog/log_format.h"
#include "patchlog/log_judgement.h"
#include "patchlog/reversal_walk.h"
#include "platform/files.h"
#include "support/another_run.h"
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

// Words, then a value's eight hexadecimal digits, at `at`; where they end.
char* put_field(char* at, std::string_view words, std::uint32_t value) {
    at = std::copy(words.begin(), words.end(), at);
    return write_hex8(at, value);
}

// The lines are put together from their pieces, and said a page at a time.
void announce_restores(const PatchLog& log) {
    std::string lines;
    (void)for_each_record(log, [&lines](const LogRecord& record) {
        char line[160];
        char* at = line;
        if (record.kind == LogRecord::Kind::size) {
            const SizeRecord& r = record.size;
            at = put_field(at, "Restore entry located at ", r.position);
            at = put_field(at, ": size ", r.new_value);
            at = put_field(at, " -> ", r.old_value);
        } else {
            const LocatorRecord& r = record.locator;
            at = put_field(at, "Restore entry located at ", r.position);
            at = put_field(at, ": archive -> ", r.old_archive);
            at = put_field(at, " , offset ", r.new_cdrm_offset);
            at = put_field(at, " -> ", r.old_cdrm_offset);
            at = put_field(at, " , size ", r.new_cdrm_size);
            at = put_field(at, " -> ", r.old_cdrm_size);
        }
        *at++ = '\n';
        lines.append(line, at);
        if (lines.size() >= 65536) {
            say_text(lines);
            lines.clear();
        }
    });
    say_text(lines);
}

// An archive the reversal holds open and locked from its first log to the end.
class ArchiveOnDisk final : public WalkArchive {
public:
    ArchiveOnDisk(platform::File file, std::int64_t size, std::string path, bool& changed)
        : file_(std::move(file)), bytes_(file_, size), path_(std::move(path)), changed_(changed) {}

    const ByteSource& bytes() const override { return bytes_; }

    // Writes the old values back and cuts the archive; both are on disk before it returns.
    Outcome undo(const PatchLog& log, const std::string& log_path) override {
        changed_ = true;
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
    bool& changed_;
};

class FilesOnDisk final : public WalkMedium {
public:
    platform::Result<ReadableFile> open_log(const std::string& path) override {
        return open_for_reading(path);
    }

    platform::Result<std::unique_ptr<ByteSource>> read_archive(const std::string& path) override {
        return FilesToRead().read_archive(path);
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
            std::make_unique<ArchiveOnDisk>(std::move(*opened.value), *size.value, path, changed_));
        return {{}, archives_.back().get()};
    }

    platform::Status remove(const std::string& path) override {
        changed_ = true;
        return platform::remove_file(path);
    }

    platform::Status empty_out(const std::string& path) override {
        changed_ = true;
        platform::Result<platform::File> log =
            platform::open_regular(path, platform::Access::read_write);
        if (!log.ok()) {
            return log.status;
        }
        platform::Status emptied = log.value->set_length(0);
        return emptied.ok() ? log.value->sync() : emptied;
    }

    platform::Status sync_tools() override { return platform::sync_directory(tools_folder); }

    /// Whether the walk wrote to an archive or deleted or emptied a file, or tried to.
    bool changed() const { return changed_; }

private:
    bool changed_ = false;
    std::vector<std::unique_ptr<ArchiveOnDisk>> archives_;
};

class Printer final : public WalkObserver {
public:
    void starting(const std::string& log_path) override {
        say("Uninstalling %s\n", log_path.c_str());
    }
    void finished(const WalkStep& step) override {
        say_text(step.message);
        // A walk that stops leaves the older logs as they are.
        if ((step.kind != StepKind::missing && !step.deleted) || step.stops) {
            kept_ = true;
        }
        if (step.kind == StepKind::no_archive &&
            step.problem.problem() == platform::Problem::busy) {
            met_another_run_ = true;
        }
    }
    bool kept() const { return kept_; }
    bool met_another_run() const { return met_another_run_; }

private:
    bool kept_ = false;
    bool met_another_run_ = false;
};

// The logs there, for a message that says which names there are.
std::string logs_present(const std::string& tools_place, const LogFolder& folder) {
    if (folder.indexes.empty()) {
        return formatted("There is no patch log in %s\n", tools_place.c_str());
    }
    std::string list;
    for (const int index : folder.indexes) {
        list += (list.empty() ? "" : ", ") + patch_log_name(index);
    }
    return formatted("The patch logs in %s: %s\n", tools_place.c_str(), list.c_str());
}

// The logs are read from Tools here, while archives are opened under the first
// argument: both must be one folder, or one copy's log would restore another.
Outcome check_one_folder(const std::string& tiger_file_dir) {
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
            tiger_file_dir.c_str(), platform::current_directory().c_str()));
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
    const std::string here = with_native_separators(platform::current_directory());
    const std::string tools_place = with_native_separators(join_path(here, tools_folder));
    platform::Result<platform::DirectoryLock> lock = platform::lock_directory(tools_folder);
    if (!lock.ok() && lock.status.problem() == platform::Problem::busy) {
        const Outcome busy = another_run_holds(tools_place);
        say_text(busy.message());
        return busy.status();
    }
    if (!lock.ok() && lock.status.problem() != platform::Problem::not_found) {
        say("Cannot lock %s against other runs (%s); nothing was changed\n", tools_place.c_str(),
            lock.status.reason().c_str());
        return RunStatus::refused;
    }
    // No run goes on unlocked, and without a Tools folder this is no game folder.
    platform::Result<LogFolder> folder =
        lock.ok() ? list_log_folder(tools_folder)
                  : platform::Result<LogFolder>{lock.status, std::nullopt};
    if (!folder.ok() && (folder.status.problem() == platform::Problem::not_found ||
                         folder.status.problem() == platform::Problem::not_regular)) {
        say("There is no Tools folder in %s, so no patch log can be found there and nothing was "
            "changed; %s\n",
            here.c_str(), where_the_game_folder_is(".", here).c_str());
        return RunStatus::refused;
    }
    if (!folder.ok()) {
        say("Cannot read the folder %s (%s); nothing was changed\n", tools_place.c_str(),
            folder.status.reason().c_str());
        return RunStatus::refused;
    }
    const LogArgument asked = read_log_argument(log_argument);
    if (asked.kind == LogArgument::Kind::not_a_log_name) {
        say("%s is not the name of a patch log; did you mean tiger_patchN.log? Nothing was "
            "changed\n",
            log_argument.c_str());
        say_text(logs_present(tools_place, *folder.value));
        return RunStatus::refused;
    }
    // Under the lock no other run is making these: they are what stopped runs left.
    const std::string game = full_folder_path(tiger_file_dir);
    FilesOnDisk files;
    const LeftoverPlan leftovers = judge_leftovers(game, tools_folder, *folder.value, files);
    if (!leftovers.undecidable.empty()) {
        say("%s\n", leftovers.undecidable.c_str());
        return RunStatus::refused;
    }
    const int lowest = asked.kind == LogArgument::Kind::down_to ? asked.index : 0;
    if (lowest > 0 && !leftovers.after.has_log(lowest)) {
        say("There is no %s to undo down to; nothing was changed\n",
            with_native_separators(join_path(tools_place, patch_log_name(lowest))).c_str());
        say_text(logs_present(tools_place, leftovers.after));
        return RunStatus::refused;
    }
    std::string said;
    const Outcome tidied = carry_out_leftovers(leftovers, tools_folder, tools_place, said);
    say_text(said);
    if (!tidied.ok()) {
        say_text(tidied.message());
        return tidied.status();
    }
    const platform::Result<LogFolder> logs = leftovers.moves.empty()
                                                 ? platform::Result<LogFolder>{{}, leftovers.after}
                                                 : list_log_folder(tools_folder);
    if (!logs.ok()) {
        say("Cannot read the folder %s (%s); nothing was changed\n", tools_place.c_str(),
            logs.status.reason().c_str());
        return RunStatus::refused;
    }
    if (logs.value->indexes.empty()) {
        say("No patch log was found in %s, so there is nothing to undo\n", tools_place.c_str());
        return RunStatus::done;
    }
    Printer printer;
    // Archives are opened in the game folder as a full path, so that a
    // drive-relative "Y:" means the folder it stands for, not the drive's root.
    walk_logs(game, tools_folder, *logs.value, files, printer, lowest);
    if (!printer.kept()) {
        return RunStatus::done;
    }
    // Another run held an archive, and this one changed nothing: the same
    // reversal goes through once that run has finished.
    const bool unchanged = !files.changed() && !leftovers.anything_to_do();
    return printer.met_another_run() && unchanged ? RunStatus::busy : RunStatus::left_changed;
}

} // namespace cdrm
