#include "inject/patch_plan.h"

#include "formats/drm.h"

namespace cdrm {

void PatchPlan::plan_word(std::int64_t position, std::uint32_t value) {
    for (int b = 0; b < 4; ++b) {
        bytes_[position + b] = static_cast<unsigned char>(value >> (8 * b));
    }
}

void PatchPlan::rewrite_body_size(const SizeRecord& record) {
    PlannedRewrite rewrite;
    rewrite.size = record;
    rewrites_.push_back(rewrite);
    plan_word(record.position, record.new_value);
}

void PatchPlan::rewrite_locator(const LocatorRecord& record, std::uint32_t archive_value) {
    PlannedRewrite rewrite;
    rewrite.is_locator = true;
    rewrite.locator = record;
    rewrite.archive_value = archive_value;
    rewrites_.push_back(rewrite);
    const std::int64_t at = record.position;
    plan_word(at, archive_value);
    plan_word(at + 4, record.new_cdrm_offset);
    plan_word(at + 8, record.new_cdrm_size);
}

std::string PatchPlan::log_records_text(std::string_view line_break) const {
    std::string text;
    for (const PlannedRewrite& rewrite : rewrites_) {
        text += rewrite.is_locator ? locator_record_text(rewrite.locator, line_break)
                                   : size_record_text(rewrite.size, line_break);
    }
    return text;
}

} // namespace cdrm
