// Reading a patch log whole and judging it against its archive, before anything
// is written: what the reversal checks, and what an inspection reports.
//
// A log is undone byte by byte. Each byte it covers gets back the old value of
// the first record that covers it (the value from before the patch), and is
// expected to hold either that or the new value of the last record that covers
// it (what the patch left there). Bytes at or beyond the archive's original
// size need nothing: the cut takes them away.
#pragma once

#include "formats/byte_source.h"
#include "patchlog/log_format.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cdrm {

struct ParsedLog {
    struct Record {
        LogRecord::Kind kind = LogRecord::Kind::size; ///< size or locator
        SizeRecord size;
        LocatorRecord locator;
        int line = 0; ///< 1-based line number in the log
    };
    LogHeader header;
    std::vector<Record> records;
};

/// Why a log cannot be used, if it cannot.
struct LogDamage {
    enum class Kind {
        none,
        unreadable,     ///< the file could not be read to its end
        no_header,      ///< the first line does not begin with two numbers
        sizes_reversed, ///< the first size exceeds the second
        too_large,      ///< a size at or beyond 2 GiB
        not_a_record,   ///< `line` is no whole record
        outside,        ///< `line` names a field outside the patched archive
    };
    Kind kind = Kind::none;
    int line = 0;
};

struct LogReading {
    ParsedLog log;
    LogDamage damage;
    bool ok() const { return damage.kind == LogDamage::Kind::none; }
};

/// Reads the whole log: the header, then every record, stopping at the first
/// line that makes the log unusable.
LogReading read_patch_log(const ByteSource& log);

/// What a log means for the bytes it covers.
struct ByteRule {
    unsigned char old_value = 0; ///< from the first record that covers the byte
    unsigned char new_value = 0; ///< from the last one
    bool new_known = false;      ///< false when the last one is an `archive` field
};

/// The bytes below the archive's original size that the log's records cover,
/// in position order, each once.
using ByteRules = std::vector<std::pair<std::int64_t, ByteRule>>;
ByteRules byte_rules(const ParsedLog& log);

/// The rule for the byte at `position`, or nullptr when no record covers it.
const ByteRule* rule_at(const ByteRules& rules, std::int64_t position);

enum class LogState {
    applied,       ///< the archive holds what the patch left: size and values
    partly_undone, ///< between the patch and its undo (a stopped run of either)
    undone,        ///< the archive has its original size and every old value
    changed,       ///< a covered byte holds neither value; `first_difference` says where
    size_mismatch, ///< the archive's size lies outside the two sizes of the header
};

struct Judgement {
    LogState state = LogState::size_mismatch;
    std::int64_t first_difference = -1;
    std::int64_t archive_size = 0;
    /// The writes that undo the log, in position order: runs of old bytes.
    std::map<std::int64_t, std::string> restore;
};

/// Judges the log against the archive as `archive` shows it. Reads only.
Judgement judge_log(const ParsedLog& log, const ByteSource& archive);

/// The archive as it will be once `judgement`'s writes are made and it is cut
/// to `length`: a view for judging the next older log before anything is written.
class RestoredArchive final : public ByteSource {
public:
    RestoredArchive(const ByteSource& base, const Judgement& judgement, std::int64_t length)
        : base_(base), judgement_(judgement), length_(length) {}
    std::int64_t size() const override { return length_; }
    [[nodiscard]] bool read(std::int64_t position, void* buffer, std::size_t count) const override;

private:
    const ByteSource& base_;
    const Judgement& judgement_;
    std::int64_t length_;
};


} // namespace cdrm
