// The patch log: a text file with a header line (the archive's sizes before and
// after the patch, and its name) and one line per group of overwritten fields.
// Asset logs share the format. Writers put each record on a line of its own,
// started by a line break, so the file never ends with one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cdrm {

struct LogHeader {
    std::uint32_t original_size = 0;
    std::uint32_t patched_size = 0;
    std::string archive_name;
};

/// An `asset_body_size` rewrite: the field's position, its old and new value.
struct SizeRecord {
    std::uint32_t position = 0;
    std::uint32_t old_value = 0;
    std::uint32_t new_value = 0;
};

/// A locator rewrite; `position` is that of the `archive` field, with
/// `cdrm_offset` and `cdrm_size` following at +4 and +8.
struct LocatorRecord {
    std::uint32_t position = 0;
    std::uint32_t old_archive = 0;
    std::uint32_t old_cdrm_offset = 0;
    std::uint32_t old_cdrm_size = 0;
    std::uint32_t new_cdrm_offset = 0;
    std::uint32_t new_cdrm_size = 0;
};

/// "tiger_patch.log" for index 0, else "tiger_patch<index>.log".
std::string patch_log_name(int index);

/// Each returns false when the stream refused the text. None of them flushes.
bool write_log_header(std::FILE* log, const LogHeader& header);
bool write_size_record(std::FILE* log, const SizeRecord& record);
bool write_locator_record(std::FILE* log, const LocatorRecord& record);

/// Reads one line (LF or CR LF) without its line break. False at the end of the
/// file when nothing at all was left to read.
bool read_log_line(std::FILE* log, std::string& line);

/// The longest line a reader takes; anything longer is not a line of the format.
inline constexpr std::size_t max_log_line = 255;

/// Reads the header line. False when it does not begin with two hexadecimal
/// numbers; `header` is then untouched. The name comes back in small letters,
/// and as "bigfile.update3.000.000.tiger" when the line's rest holds no "tiger".
bool read_log_header(std::FILE* log, LogHeader& header);

struct LogRecord {
    enum class Kind {
        end,       ///< nothing more to read
        size,      ///< `size` holds the record
        locator,   ///< `locator` holds the record
        malformed, ///< a line that did not yield all of its numbers; never apply it
    };
    Kind kind = Kind::end;
    SizeRecord size;
    LocatorRecord locator;
    std::string line; ///< the line as read, for messages
};

/// Reads the next record line.
LogRecord read_log_record(std::FILE* log);

/// Parses one record line (without its line break).
LogRecord parse_log_record(const std::string& line);

} // namespace cdrm
