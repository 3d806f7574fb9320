#include "patchlog/reversal.h"

#include "formats/byte_source.h"
#include "patchlog/archive_path.h"
#include "patchlog/log_format.h"
#include "patchlog/log_judgement.h"
#include "platform/files.h"
#include "support/console.h"
#include "support/outcome.h"
#include "support/paths.h"
#include "support/text.h"

namespace cdrm {
namespace {

const char* const tools_folder = "Tools";

enum class Walk { go_on, stop };

struct LogOutcome {
    Walk walk = Walk::go_on;
    std::string message; ///< printed after what the log's undo printed on the way
};

LogOutcome go_on(std::string message = {}) {
    return {Walk::go_on, std::move(message)};
}

LogOutcome stop(std::string message) {
    return {Walk::stop, std::move(message)};
}

std::string log_path_of(int index) {
    return std::string(tools_folder) + "/" + patch_log_name(index);
}

int count_logs() {
    int count = 0;
    while (file_exists(log_path_of(count))) {
        ++count;
    }
    return count;
}

std::string damage_message(const std::string& log_path, const LogReading& reading) {
    const LogHeader& header = reading.log.header;
    switch (reading.damage.kind) {
    case LogDamage::Kind::none:
        break;
    case LogDamage::Kind::unreadable:
        return formatted("%s cannot be read to its end; it was kept and nothing was changed\n",
                         log_path.c_str());
    case LogDamage::Kind::no_header:
        return formatted("%s does not begin with the two sizes of a patch log; it was kept and "
                         "nothing was changed\n",
                         log_path.c_str());
    case LogDamage::Kind::sizes_reversed:
        return formatted("%s says the archive had %u bytes before the patch and %u after it, "
                         "which no patch does; it was kept and nothing was changed\n",
                         log_path.c_str(), unsigned{header.original_size},
                         unsigned{header.patched_size});
    case LogDamage::Kind::too_large:
        return formatted("%s says the archive had %u bytes after the patch, beyond the "
                         "2147483648 bytes an archive may have; it was kept and nothing was "
                         "changed\n",
                         log_path.c_str(), unsigned{header.patched_size});
    case LogDamage::Kind::not_a_record:
        return formatted("Line %d of %s is not a complete record; the log was kept and nothing "
                         "was changed\n",
                         reading.damage.line, log_path.c_str());
    case LogDamage::Kind::outside:
        return formatted("Line %d of %s names a field outside the %u bytes the archive had after "
                         "the patch; the log was kept and nothing was changed\n",
                         reading.damage.line, log_path.c_str(), unsigned{header.patched_size});
    }
    return {};
}

void announce_restores(const ParsedLog& log) {
    for (const ParsedLog::Record& record : log.records) {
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
    }
}

// Writes the old values back and cuts the archive; both are on disk before it returns.
LogOutcome restore(platform::File& archive, const std::string& archive_path,
                   const std::string& log_path, const ParsedLog& log, const Judgement& judgement) {
    announce_restores(log);
    for (const auto& [position, bytes] : judgement.restore) {
        const platform::Status written = archive.write_all(position, bytes.data(), bytes.size());
        if (!written.ok()) {
            return stop(formatted("Cannot write to %s at %08x: %s. %s was kept and %s was not cut; "
                                  "run the reversal again once the archive can be written\n",
                                  archive_path.c_str(), static_cast<unsigned>(position),
                                  written.reason().c_str(), log_path.c_str(),
                                  archive_path.c_str()));
        }
    }
    say("truncate %s to %d bytes\n", archive_path.c_str(),
        static_cast<int>(log.header.original_size));
    const platform::Status cut = archive.set_length(log.header.original_size);
    if (!cut.ok()) {
        // The log is what a second run needs to cut the archive after all.
        return stop(formatted("Cutting %s failed (%s); %s was kept, so run the reversal again to "
                              "finish it\n",
                              archive_path.c_str(), cut.reason().c_str(), log_path.c_str()));
    }
    const platform::Status synced = archive.sync();
    if (!synced.ok()) {
        return stop(formatted("%s could not be put on disk (%s); %s was kept, so run the reversal "
                              "again to finish it\n",
                              archive_path.c_str(), synced.reason().c_str(), log_path.c_str()));
    }
    return go_on();
}

LogOutcome remove_log(const std::string& log_path, std::string message) {
    const platform::Status removed = platform::remove_file(log_path);
    if (!removed.ok()) {
        message += formatted("%s could not be deleted (%s); the archive is restored, and the next "
                             "reversal will delete it\n",
                             log_path.c_str(), removed.reason().c_str());
    } else {
        // A deletion that a power cut takes back leaves a log of a restored
        // archive, which the next reversal finds undone and deletes.
        (void)platform::sync_directory(tools_folder);
    }
    return go_on(std::move(message));
}

LogOutcome undo_log(const std::string& tiger_file_dir, const std::string& log_path) {
    say("Uninstalling %s\n", log_path.c_str());
    LogReading reading;
    {
        const platform::Result<ReadableFile> log = open_for_reading(log_path);
        if (!log.ok()) {
            return go_on(formatted("Cannot open %s\n%s: %s; it was kept\n", log_path.c_str(),
                                   log_path.c_str(), log.status.reason().c_str()));
        }
        reading = read_patch_log(*log.value);
    }
    if (!reading.ok()) {
        return go_on(damage_message(log_path, reading));
    }
    const ParsedLog& log = reading.log;
    const std::string& name = log.header.archive_name;
    if (!is_plain_file_name(name)) {
        return go_on(formatted("%s names the archive \"%s\", which is not a plain file name; it "
                               "was kept and nothing was changed\n",
                               log_path.c_str(), name.c_str()));
    }
    const std::string archive_path = reversal_archive_path(tiger_file_dir, name);
    if (archive_path.size() > max_archive_path) {
        return stop(formatted("The archive path %s is longer than %d characters; %s was kept and "
                              "nothing was changed\n",
                              archive_path.c_str(), static_cast<int>(max_archive_path),
                              log_path.c_str()));
    }

    platform::Result<platform::File> opened =
        platform::open_regular(archive_path, platform::Access::read_write);
    if (!opened.ok()) {
        return stop(formatted("Cannot open %s for patch reversal\n", archive_path.c_str()));
    }
    platform::File& archive = *opened.value;
    const platform::Status locked = archive.try_lock();
    if (!locked.ok()) {
        return stop(formatted("Another run of the tool is working on %s (%s); %s was kept and "
                              "nothing was changed\n",
                              archive_path.c_str(), locked.reason().c_str(), log_path.c_str()));
    }
    const platform::Result<std::int64_t> size = archive.size();
    if (!size.ok()) {
        return stop(formatted("Cannot measure %s (%s); %s was kept and nothing was changed\n",
                              archive_path.c_str(), size.status.reason().c_str(),
                              log_path.c_str()));
    }

    const Judgement judgement = judge_log(log, FileBytes(archive, *size.value));
    switch (judgement.state) {
    case LogState::size_mismatch:
        return go_on(
            formatted("%s file size does not match log file record, abort!", archive_path.c_str()));
    case LogState::changed:
        return go_on(formatted("%s does not match %s at %08x: it holds neither the value the "
                               "patch wrote there nor the one from before; the log was kept and "
                               "nothing was changed\n",
                               archive_path.c_str(), log_path.c_str(),
                               static_cast<unsigned>(judgement.first_difference)));
    case LogState::undone:
        archive.close();
        return remove_log(log_path, formatted("%s already has its size and values from before the "
                                              "patch; %s was deleted\n",
                                              archive_path.c_str(), log_path.c_str()));
    case LogState::applied:
    case LogState::partly_undone:
        break;
    }
    LogOutcome restored = restore(archive, archive_path, log_path, log, judgement);
    archive.close();
    if (restored.walk == Walk::stop) {
        return restored;
    }
    return remove_log(log_path, {});
}

// The logs are read from Tools here, while archives are opened under the first
// argument: both must be one folder, or one copy's log would restore another.
Outcome check_one_folder(const std::string& tiger_file_dir) {
    const std::string here = platform::current_directory();
    const platform::Result<bool> same = platform::same_entry(".", tiger_file_dir);
    if (!same.ok()) {
        return Outcome::stop(formatted("Cannot find the game folder %s (%s); nothing was changed\n",
                                       tiger_file_dir.c_str(), same.status.reason().c_str()));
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

void reverse_patches(const std::string& tiger_file_dir) {
    const Outcome folder = check_one_folder(tiger_file_dir);
    if (!folder.ok()) {
        say_text(folder.message());
        return;
    }
    const std::string tools_place =
        with_native_separators(join_path(platform::current_directory(), tools_folder));
    platform::Result<platform::DirectoryLock> lock = platform::lock_directory(tools_folder);
    if (!lock.ok() && lock.status.problem() == platform::Problem::busy) {
        say("Another run of the tool is working in %s; nothing was changed\n", tools_place.c_str());
        return;
    }
    if (!lock.ok() && lock.status.problem() != platform::Problem::not_found) {
        say("Cannot lock %s against other runs (%s); nothing was changed\n", tools_place.c_str(),
            lock.status.reason().c_str());
        return;
    }
    // No run goes on unlocked; without a Tools folder there is no log to undo.
    const int count = lock.ok() ? count_logs() : 0;
    if (count == 0) {
        say("No patch log was found in %s, so there is nothing to undo\n", tools_place.c_str());
        return;
    }
    // Archives are opened in the game folder as a full path, so that a
    // drive-relative "Y:" means the folder it stands for, not the drive's root.
    const std::string game_folder = full_folder_path(tiger_file_dir);
    for (int index = count - 1; index >= 0; --index) {
        const LogOutcome outcome = undo_log(game_folder, log_path_of(index));
        say_text(outcome.message);
        if (outcome.walk == Walk::stop) {
            return;
        }
    }
}

} // namespace cdrm
