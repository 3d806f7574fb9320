// Reading a patch log for a reversal or an inspection: the one reader both use.
//
// A log is read once whole to check every line and to learn what it says of the
// archive (its sizes, where the block went); its records are read again each
// time they are needed, so a log of any length costs bounded memory.
#pragma once

#include "formats/byte_source.h"
#include "patchlog/log_format.h"

#include <cstdint>
#include <functional>

namespace cdrm {

/// Why a log cannot be used, if it cannot.
struct LogDamage {
    enum class Kind {
        none,
        unreadable,        ///< the file could not be read to its end
        no_header,         ///< the first line does not begin with two numbers
        no_archive_name,   ///< the first line names no archive
        not_a_plain_name,  ///< the name holds a separator, or is "." or ".."
        unknown_archive,   ///< the name is none of the four archives a patch may extend
        control_character, ///< `line` holds a NUL or another control character
        sizes_reversed,    ///< the first size exceeds the second
        too_large,         ///< a size at or beyond 2 GiB
        not_a_record,      ///< `line` is no whole record
        outside,           ///< `line` names a field beyond the archive's original size
        layout,            ///< `line` (or the header) disagrees with how a patch appends
    };
    Kind kind = Kind::none;
    int line = 0;
};

/// What the log says, but for its records.
struct LogSummary {
    LogHeader header;
    std::uint64_t records = 0;
    std::uint64_t locator_records = 0;
    /// Where the block was appended and its size, from the locator records;
    /// both 0 when there are none.
    std::uint32_t block_offset = 0;
    std::uint32_t block_size = 0;
    LogDamage damage;
    bool ok() const { return damage.kind == LogDamage::Kind::none; }
    /// True when the header line could be read, damaged or not.
    bool header_read() const;
};

/// Reads the whole log and checks it: every line a record, no control
/// character, both sizes below 2 GiB and in order, the archive one of the four,
/// every field inside the archive as it was, and the block where an append puts it.
/// Stops at the first fault.
LogSummary summarize_patch_log(const ByteSource& text);

/// A log that was summarized without damage, with the text it came from.
struct PatchLog {
    const ByteSource* text = nullptr;
    LogSummary summary;
    const LogHeader& header() const { return summary.header; }
};

/// Calls `visit` with each record, in file order. False when the text no longer
/// reads as it did when it was summarized (then `visit` may have seen a part).
[[nodiscard]] bool for_each_record(const PatchLog& log,
                                   const std::function<void(const LogRecord&)>& visit);

} // namespace cdrm
