// The patch log: a text file with a header line (the archive's sizes before and
// after the patch, and its name) and one line per group of overwritten fields.
// Asset logs share the format. Writers put each record on a line of its own,
// started by a line break, so the file never ends with one.
#pragma once

#include "formats/byte_source.h"

#include <cstdint>
#include <string>
#include <string_view>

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

/// The header line, "%08x %08x %s", without a line break.
std::string log_header_text(const LogHeader& header);

/// A record as it follows the line before: `line_break`, then its text.
std::string size_record_text(const SizeRecord& record, std::string_view line_break);
std::string locator_record_text(const LocatorRecord& record, std::string_view line_break);

/// The longest line a reader takes; anything longer is not a line of the format.
inline constexpr std::size_t max_log_line = 255;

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
};

/// Parses one record line (without its line break).
LogRecord parse_log_record(std::string_view line);

/// Parses a header line (without its line break). False when it does not begin
/// with two hexadecimal numbers; `header` is then untouched. The name is the
/// rest of the line in small letters, without the blanks before it; it is empty
/// when the line holds none, and it is never guessed.
[[nodiscard]] bool parse_log_header(const std::string& line, LogHeader& header);

/// True when `line` holds a control character (a NUL, a tab, a lone carriage
/// return, ...): the tool never writes one, so such a line was not written by it.
bool has_control_character(std::string_view line);

/// Reads a log line by line from a source, through a buffer of its own.
class LogReader {
public:
    explicit LogReader(const ByteSource& source);

    /// One line (LF or CR LF) without its line break. False at the end of the
    /// source when nothing at all was left to read, or when a read failed.
    [[nodiscard]] bool read_line(std::string& line);

    /// The same as a view, valid until the next line is read: where the source
    /// holds the whole text in memory, the line is looked at where it lies.
    [[nodiscard]] bool next_line(std::string_view& line);

    /// Reads the header line; false when there is none or it does not parse.
    [[nodiscard]] bool read_header(LogHeader& header);

    /// Reads the next record line; `end` at the end of the log.
    LogRecord read_record();

    /// True when reading stopped at a failed read rather than at the end.
    bool failed() const { return failed_; }

    /// The number of lines read so far.
    int lines_read() const { return lines_; }

private:
    [[nodiscard]] bool fill();

    const ByteSource& source_;
    /// The whole text, where the source keeps it; then nothing is copied.
    std::string_view held_;
    std::int64_t next_ = 0; ///< where the buffer's next fill starts
    std::string buffer_;
    std::string line_;   ///< the last line, for `next_line` on a source read in pieces
    std::size_t at_ = 0; ///< where the next line starts, in `held_` or in `buffer_`
    bool failed_ = false;
    int lines_ = 0;
};

} // namespace cdrm
