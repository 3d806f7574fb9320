/*
 * Puts an archive back to its state before a patch, and handles the log files of the same run.
 * FilesOnDisk hands out archives by path, and each ArchiveOnDisk owns its open, locked file
 * together with a reader over it. Restoring runs in a fixed order: the lines are said, the old
 * values written, the archive cut if asked, and the file synced, with a failure ending the run at
 * that step. All archives share one flag with FilesOnDisk, raised before a change is tried, so a
 * failed attempt counts too.
 */
#include "patchlog/files_on_disk.h"

#include "support/console.h"
#include "support/text.h"

#include <algorithm>
#include <string_view>

namespace cdrm {
namespace {

// Words, then a value's eight hexadecimal digits, at `at`; where they end.
char* put_field(char* at, std::string_view words, std::uint32_t value) {
    // No bounds are checked here: the caller's buffer must have room for the words and the eight
    // digits.
    at = std::copy(words.begin(), words.end(), at);
    return write_hex8(at, value);
}

// The lines are put together from their pieces, and said a page at a time.
void announce_restores(const PatchLog& log) {
    std::string lines;
    (void)for_each_record(log, [&lines](const LogRecord& record) {
        // The longer form, a locator's, takes 112 characters and a line break, so 113 of the 160.
        // Longer wording has to be counted again.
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
        // Tested after a whole line is added, so a page may run past 65536 by part of a line but
        // no line is split between two calls.
        if (lines.size() >= 65536) {
            say_text(lines);
            lines.clear();
        }
    });
    // The rest that filled no page. A log that stops reading part way is not reported here, as
    // restore reads it again and says so.
    say_text(lines);
}

} // namespace

platform::Result<platform::File> open_archive_for_reversal(const std::string& path) {
    platform::Result<platform::File> opened =
        platform::open_regular(path, platform::Access::read_write);
    // The reason is kept and only the kind changes, because check_forget turns busy into
    // archive_busy, which makes forget_patch end with RunStatus::busy.
    if (!opened.ok() && opened.status.problem() == platform::Problem::busy) {
        return {platform::Status::failure(platform::Problem::other, opened.status.reason()), {}};
    }
    return opened;
}

// bytes_ refers to the member file_, so file_ must stay declared before it, and the object must
// not be moved once made: the reader would still point at the old one's file. changed_ belongs to
// the FilesOnDisk that made the archive, which has to outlive it.
ArchiveOnDisk::ArchiveOnDisk(platform::File file, std::int64_t size, std::string path,
                             bool& changed)
    : file_(std::move(file)), bytes_(file_, size), path_(std::move(path)), changed_(changed) {}

// The reader is built anew for each call, so it takes size_ as it is now, also after restore has
// lowered it.
bool ArchiveOnDisk::Bytes::read(std::int64_t position, void* buffer, std::size_t count) const {
    return FileBytes(file_, size_).read(position, buffer, count);
}

Outcome ArchiveOnDisk::undo(const PatchLog& log, const std::string& log_path) {
    return restore(log, log_path, true);
}

Outcome ArchiveOnDisk::write_old_values(const PatchLog& log, const std::string& log_path) {
    return restore(log, log_path, false);
}

Outcome ArchiveOnDisk::restore(const PatchLog& log, const std::string& log_path, bool cut) {
    changed_ = true;
    announce_restores(log);
    platform::Status written;
    std::int64_t failed_at = 0;
    // False both when a write fails, as the callback then ends the pass, and when the log cannot
    // be read to its end. That is why written is looked at before whole. After a failed write,
    // failed_at is the start of the run of bytes being written, not the exact byte.
    const bool whole = for_each_restore(log, [&](std::int64_t position, const std::string& run) {
        written = file_.write_all(position, run.data(), run.size());
        failed_at = position;
        return written.ok();
    });
    const char* again = cut ? "run the reversal again" : "run the same command again";
    if (!written.ok()) {
        return Outcome::stop(formatted("Cannot write to %s at %08x: %s. %s was kept and %s was "
                                       "not cut; %s once the archive can be written\n",
                                       path_.c_str(), static_cast<unsigned>(failed_at),
                                       written.reason().c_str(), log_path.c_str(), path_.c_str(),
                                       again));
    }
    // Runs read before the trouble may be in the archive already. The log stays, so a repeat can
    // write them again along with the rest.
    if (!whole) {
        return Outcome::stop(formatted("%s changed while it was read; it was kept and %s was "
                                       "not cut. Once nothing writes to the log, %s\n",
                                       log_path.c_str(), path_.c_str(), again));
    }
    // The cut waits until every old value is written, so an archive is not shortened while it
    // still holds values of the patch.
    if (cut) {
        const std::int64_t original = log.header().original_size;
        say("truncate %s to %d bytes\n", path_.c_str(), static_cast<int>(original));
        const platform::Status cut_down = file_.set_length(original);
        if (!cut_down.ok()) {
            // The log is what a second run needs to cut the archive after all.
            return Outcome::stop(formatted("Cutting %s failed (%s): its old values are back, "
                                           "but it keeps the patch's size; %s was kept, so run "
                                           "the reversal again to finish it\n",
                                           path_.c_str(), cut_down.reason().c_str(),
                                           log_path.c_str()));
        }
        // Later readers of bytes(), such as the judging of an older log of this archive, must see
        // the size after the cut.
        bytes_.size_ = original;
    }
    // One sync covers both the values and the cut. Success is returned only after it, since the
    // log is what a repeat would need.
    const platform::Status synced = file_.sync();
    if (!synced.ok()) {
        return Outcome::stop(formatted("%s could not be put on disk (%s): its old values were "
                                       "written, but may not last a power cut; %s was kept, so "
                                       "%s to finish it\n",
                                       path_.c_str(), synced.reason().c_str(), log_path.c_str(),
                                       again));
    }
    return Outcome::success();
}

platform::Result<ReadableFile> FilesOnDisk::open_log(const std::string& path) {
    return open_for_reading(path);
}

// Leaves archives_ alone, so the archive is not held for the run. check_forget uses it to tell a
// missing archive from one that will not open.
platform::Result<std::unique_ptr<ByteSource>> FilesOnDisk::read_archive(const std::string& path) {
    return FilesToRead().read_archive(path);
}

platform::Result<WalkArchive*> FilesOnDisk::archive(const std::string& path) {
    platform::Result<ArchiveOnDisk*> opened = archive_on_disk(path);
    if (!opened.ok()) {
        return {opened.status, {}};
    }
    return {{}, *opened.value};
}

platform::Result<ArchiveOnDisk*> FilesOnDisk::archive_on_disk(const std::string& path) {
    // Paths are compared as text, so an archive is found again only under the spelling it was
    // first asked for.
    for (const std::unique_ptr<ArchiveOnDisk>& held : archives_) {
        if (held->path() == path) {
            return {{}, held.get()};
        }
    }
    platform::Result<platform::File> opened = open_archive_for_reversal(path);
    if (!opened.ok()) {
        return {opened.status, {}};
    }
    // The lock comes before the size is measured, so that another run of the tool cannot change
    // the size in between.
    platform::Status locked = opened.value->try_lock();
    if (!locked.ok()) {
        return {platform::Status::failure(platform::Problem::busy, locked.reason()), {}};
    }
    const platform::Result<std::int64_t> size = opened.value->size();
    if (!size.ok()) {
        return {size.status, {}};
    }
    // Held by pointer, so the addresses handed out stay good when the vector grows.
    archives_.push_back(
        std::make_unique<ArchiveOnDisk>(std::move(*opened.value), *size.value, path, changed_));
    return {{}, archives_.back().get()};
}

platform::Status FilesOnDisk::remove(const std::string& path) {
    changed_ = true;
    return platform::remove_file(path);
}

platform::Status FilesOnDisk::empty_out(const std::string& path) {
    changed_ = true;
    platform::Result<platform::File> log =
        platform::open_regular(path, platform::Access::read_write);
    if (!log.ok()) {
        return log.status;
    }
    // Synced only if the cut worked; the status returned is that of the first step that failed.
    platform::Status emptied = log.value->set_length(0);
    return emptied.ok() ? log.value->sync() : emptied;
}

platform::Status FilesOnDisk::sync_tools() {
    // A deletion changes the folder's entries, so it is the folder that is synced.
    return platform::sync_directory(tools_);
}

} // namespace cdrm
