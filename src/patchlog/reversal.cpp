#include "patchlog/reversal.h"

#include "formats/fields.h"
#include "formats/tiger.h"
#include "patchlog/log_format.h"
#include "platform/files.h"
#include "support/console.h"
#include "support/file.h"
#include "support/paths.h"

#include <set>

namespace cdrm {
namespace {

// The Part's fixed buffer for the archive path held 259 characters and its end.
constexpr std::size_t max_archive_path = 259;

enum class Walk { go_on, stop };

std::string log_path_of(int index) {
    return "Tools/" + patch_log_name(index);
}

int count_logs() {
    int count = 0;
    while (file_exists(log_path_of(count))) {
        ++count;
    }
    return count;
}

// The name in a log decides which file is written and cut: only a plain file
// name beside the others is accepted.
bool is_plain_file_name(const std::string& name) {
    return name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

class Restorer {
public:
    Restorer(std::FILE* archive, std::int64_t archive_size, const std::string& archive_path)
        : archive_(archive), archive_size_(archive_size), archive_path_(archive_path) {}

    bool restore(const SizeRecord& record) {
        if (!reachable(record.position, 4) || restored_before(record.position, 1)) {
            return true;
        }
        seek_and_flush(record.position);
        say("Restore entry located at %08x: size %08x -> %08x\n", unsigned{record.position},
            unsigned{record.new_value}, unsigned{record.old_value});
        return put(record.position, record.old_value);
    }

    bool restore(const LocatorRecord& record) {
        if (!reachable(record.position, 12) || restored_before(record.position, 3)) {
            return true;
        }
        seek_and_flush(record.position);
        say("Restore entry located at %08x: archive -> %08x , offset %08x -> %08x , size %08x -> "
            "%08x\n",
            unsigned{record.position}, unsigned{record.old_archive},
            unsigned{record.new_cdrm_offset}, unsigned{record.old_cdrm_offset},
            unsigned{record.new_cdrm_size}, unsigned{record.old_cdrm_size});
        const std::int64_t at = record.position;
        return put(at, record.old_archive) && put(at + 4, record.old_cdrm_offset) &&
               put(at + 8, record.old_cdrm_size);
    }

private:
    bool reachable(std::uint32_t position, std::int64_t width) {
        if (std::int64_t{position} + width <= archive_size_ &&
            std::int64_t{position} < archive_size_limit) {
            return true;
        }
        say("Skipped entry located at %08x: it lies outside %s, so nothing was written for it\n",
            unsigned{position}, archive_path_.c_str());
        return false;
    }

    bool restored_before(std::int64_t position, int fields) {
        for (int i = 0; i < fields; ++i) {
            if (restored_.count(position + 4 * i) == 0) {
                return false;
            }
        }
        say("Skipped entry located at %08x: an earlier record of this log restored it already\n",
            static_cast<unsigned>(position));
        return true;
    }

    void seek_and_flush(std::int64_t position) {
        platform::seek_to(archive_, position);
        std::fflush(archive_);
    }

    // The value from before the patch is the first one a log holds for a field:
    // a later record for the same field recorded a value the patch itself wrote.
    bool put(std::int64_t position, std::uint32_t value) {
        if (!restored_.insert(position).second) {
            return true;
        }
        if (!write_u32_field(archive_, position, value) || std::fflush(archive_) != 0) {
            say("Cannot write to %s at %08x\n", archive_path_.c_str(),
                static_cast<unsigned>(position));
            return false;
        }
        return true;
    }

    std::FILE* archive_;
    std::int64_t archive_size_;
    const std::string& archive_path_;
    std::set<std::int64_t> restored_;
};

Walk undo_log(const std::string& tiger_file_dir, const std::string& log_path) {
    say("Uninstalling %s\n", log_path.c_str());
    File log = open_file(log_path, "rb");
    if (!log) {
        say("Cannot open %s\n", log_path.c_str());
        return Walk::go_on;
    }
    LogHeader header;
    if (!read_log_header(log.get(), header)) {
        say("%s does not begin with the two sizes of a patch log; it was kept and nothing was "
            "changed\n",
            log_path.c_str());
        return Walk::go_on;
    }
    if (!is_plain_file_name(header.archive_name)) {
        say("%s names the archive \"%s\", which is not a plain file name; it was kept and "
            "nothing was changed\n",
            log_path.c_str(), header.archive_name.c_str());
        return Walk::go_on;
    }
    const std::string archive_path = tiger_file_dir + "\\" + header.archive_name;
    if (archive_path.size() > max_archive_path) {
        say("The archive path %s is longer than %d characters; %s was kept and nothing was "
            "changed\n",
            archive_path.c_str(), static_cast<int>(max_archive_path), log_path.c_str());
        return Walk::stop;
    }

    File archive = open_file(archive_path, "r+b");
    if (!archive) {
        say("Cannot open %s for patch reversal\n", archive_path.c_str());
        return Walk::stop;
    }
    const std::int64_t size = size_of(archive.get());
    if (size != std::int64_t{header.patched_size}) {
        say("%s file size does not match log file record, abort!", archive_path.c_str());
        return Walk::go_on;
    }

    Restorer restorer(archive.get(), size, archive_path);
    bool restored = true;
    for (int line = 2; restored; ++line) {
        const LogRecord record = read_log_record(log.get());
        if (record.kind == LogRecord::Kind::end) {
            break;
        }
        if (record.kind == LogRecord::Kind::size) {
            restored = restorer.restore(record.size);
        } else if (record.kind == LogRecord::Kind::locator) {
            restored = restorer.restore(record.locator);
        } else {
            say("Skipped line %d of %s: it is not a complete record, so nothing was written for "
                "it\n",
                line, log_path.c_str());
        }
    }
    // The restored values are on disk before the archive is cut.
    restored = platform::sync_to_disk(archive.get()) && restored;
    archive.reset();
    if (!restored) {
        say("%s was kept and %s was not cut; run the reversal again once the archive can be "
            "written\n",
            log_path.c_str(), archive_path.c_str());
        return Walk::stop;
    }

    const int descriptor = platform::open_descriptor(archive_path);
    if (descriptor < 0) {
        say("cannot truncate %s to original size\n", archive_path.c_str());
    } else {
        say("truncate %s to %d bytes\n", archive_path.c_str(),
            static_cast<int>(header.original_size));
        const bool cut = platform::set_descriptor_length(descriptor, header.original_size);
        platform::close_descriptor(descriptor);
        // The log is what a second run needs to cut the archive after all.
        if (!cut) {
            say("Cutting %s failed; %s was kept, so run the reversal again to finish it\n",
                archive_path.c_str(), log_path.c_str());
            return Walk::stop;
        }
    }
    log.reset();
    if (!platform::remove_file(log_path)) {
        say("%s could not be deleted; the archive is restored, so delete the log by hand\n",
            log_path.c_str());
    }
    return Walk::go_on;
}

} // namespace

void reverse_patches(const std::string& tiger_file_dir) {
    for (int index = count_logs() - 1; index >= 0; --index) {
        if (undo_log(tiger_file_dir, log_path_of(index)) == Walk::stop) {
            return;
        }
    }
}

} // namespace cdrm
