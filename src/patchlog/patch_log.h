// Reading a patch log for a reversal or an inspection: the one reader both use.
//
// A log is read once whole to check every line and to learn what it says of the
// archive (its sizes, where the block went). A log of usual length is read with
// one call and held: its checks, its judgement and its undo all look at that
// one reading. A longer one is read again each time its records are needed, so
// that a log of any length costs bounded memory.
#pragma once

#include "formats/byte_source.h"
#include "patchlog/log_format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

class CoverageWindow;

/// A log that was summarized without damage, with the text it came from.
struct PatchLog {
    const ByteSource* text = nullptr;
    LogSummary summary;
    /// The bytes a held text covers, once worked out (see coverage.h): the
    /// judgement and the undo of one log share them.
    mutable std::shared_ptr<const CoverageWindow> coverage = nullptr;
    const LogHeader& header() const { return summary.header; }
};

/// Calls `visit` with each record, in file order. False when the text no longer
/// reads as it did when it was summarized (then `visit` may have seen a part).
[[nodiscard]] bool for_each_record(const PatchLog& log,
                                   const std::function<void(const LogRecord&)>& visit);

/// A log's text as one read gave it, held in memory with what summarizing it
/// found, and its records once they read whole, so that it is parsed once.
class HeldLogText final : public ByteSource {
public:
    std::int64_t size() const override;
    [[nodiscard]] bool read(std::int64_t position, void* buffer, std::size_t count) const override;
    bool at_hand(std::int64_t position, std::size_t count) const override {
        return view(position, count) != nullptr;
    }
    const unsigned char* view(std::int64_t position, std::size_t count) const override;

private:
    friend std::shared_ptr<const HeldLogText> hold_log_text(const ByteSource&, std::int64_t&);
    friend LogSummary summarize_patch_log(const ByteSource&);
    friend bool for_each_record(const PatchLog&, const std::function<void(const LogRecord&)>&);
    friend bool is_held(const ByteSource&);
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_ = 0;
    LogSummary summary_;
    std::vector<LogRecord> records_;
    bool records_held_ = false;
};

/// True when `text` is a held log text whose records are held too: every look
/// at it sees the same records.
bool is_held(const ByteSource& text);

/// The bytes a run holds at most of log texts and their records; the logs
/// beyond are read again each time they are needed.
inline constexpr std::int64_t held_log_text_budget = std::int64_t{8} << 20;

/// Reads the whole of `file` with one read, summarizes it and holds it, when
/// it fits in what is left of `budget` (which it then takes from); null when
/// it is empty, does not fit, or cannot be read (whoever reads the file next
/// meets the failure). `summarize_patch_log` of it gives that summary.
std::shared_ptr<const HeldLogText> hold_log_text(const ByteSource& file, std::int64_t& budget);

} // namespace cdrm
