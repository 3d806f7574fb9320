// The rewrites of one patch, planned before any byte of the archive changes:
// what the patch log will record, in order, and what each field will hold. The
// planners (the reference scan, the additional-asset pass, the log-guided
// re-patch) read the archive through the plan, so each later decision sees what
// the in-place writes before it would have left.
#pragma once

#include "patchlog/log_format.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cdrm {

struct PlannedRewrite {
    bool is_locator = false;
    SizeRecord size;                 ///< when !is_locator
    LocatorRecord locator;           ///< when is_locator
    std::uint32_t archive_value = 0; ///< written into a locator's `archive` field
};

class PatchPlan {
public:
    /// The body size at `record.position` becomes `record.new_value`.
    void rewrite_body_size(const SizeRecord& record);

    /// The locator whose `archive` field is at `record.position` gets
    /// `archive_value` and the record's new offset and size.
    void rewrite_locator(const LocatorRecord& record, std::uint32_t archive_value);

    const std::vector<PlannedRewrite>& rewrites() const { return rewrites_; }

    /// Every byte that a rewrite sets, with the value the last one gives it.
    const std::map<std::int64_t, unsigned char>& planned_bytes() const { return bytes_; }

    /// True when a rewrite sets any byte in [start, end).
    bool touches(std::int64_t start, std::int64_t end) const {
        const auto byte = bytes_.lower_bound(start);
        return byte != bytes_.end() && byte->first < end;
    }

    /// The records as the patch log holds them after its header line.
    std::string log_records_text(std::string_view line_break) const;

    /// What the planners said, in order, for the console.
    std::string console;

private:
    void plan_word(std::int64_t position, std::uint32_t value);

    std::vector<PlannedRewrite> rewrites_;
    std::map<std::int64_t, unsigned char> bytes_;
};

} // namespace cdrm
