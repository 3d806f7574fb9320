// The archive as the patch will leave it, before anything is written: its bytes
// as they are, then the appended block with its zero fills, with the plan's
// rewrites laid over both.
#pragma once

#include "formats/byte_source.h"
#include "formats/tiger.h"
#include "inject/patch_plan.h"

#include <vector>

namespace cdrm {

class PlannedArchive final : public ByteSource {
public:
    /// How far reads reach: the planners read only the archive as it was, so
    /// that no DRM record reaching into the appended block is ever matched and
    /// rewritten (its rewrite would change the block, and lie beyond what the
    /// reversal keeps); a check of the whole result reads it all.
    enum class Reach { archive, whole };

    /// `archive` holds the archive's bytes as they are (`layout.original_size`
    /// of them), `block` the block's. The plan may grow while the view is used.
    PlannedArchive(const ByteSource& archive, const ByteSource& block, const AppendLayout& layout,
                   const PatchPlan& plan, Reach reach = Reach::archive)
        : archive_(archive), file_(archive.file()), block_(block), layout_(layout), plan_(plan),
          reach_(reach) {}

    // The walks read a DRM's header and then records close behind it: one read
    // of this many bytes usually serves them all.
    static constexpr std::size_t window_size = 2048;

    std::int64_t size() const override { return layout_.patched_size; }
    /// The archive's bytes as they are, without the append and the plan.
    const ByteSource& before() const { return archive_; }
    [[nodiscard]] bool read(std::int64_t position, void* buffer, std::size_t count) const override;
    bool at_hand(std::int64_t position, std::size_t count) const override {
        return position >= window_start_ &&
               position + static_cast<std::int64_t>(count) <= window_end_;
    }
    /// Bytes of the archive as it is that no rewrite touches, from the window.
    const unsigned char* view(std::int64_t position, std::size_t count) const override {
        const std::int64_t end = position + static_cast<std::int64_t>(count);
        if (position < 0 || count > window_size || end > layout_.original_size ||
            plan_.touches(position, end)) {
            return nullptr;
        }
        if (!at_hand(position, count) && !fill_window(position)) {
            return nullptr;
        }
        return window_ + (position - window_start_);
    }

    /// As `view`, for a table of records that a walk looks at once: what the
    /// window does not hold is read alone, at its own size, and the window
    /// stays as it is. Valid until the next call of this.
    const unsigned char* view_table(std::int64_t position, std::size_t count) const;

private:
    [[nodiscard]] bool read_unplanned(std::int64_t position, unsigned char* bytes,
                                      std::size_t count) const;
    [[nodiscard]] bool read_archive(std::int64_t position, unsigned char* bytes,
                                    std::size_t count) const;
    [[nodiscard]] bool fill_window(std::int64_t position) const;

    [[nodiscard]] bool read_file(std::int64_t position, unsigned char* bytes,
                                 std::size_t count) const {
        return file_ != nullptr ? file_->read_exactly(position, bytes, count)
                                : archive_.read(position, bytes, count);
    }

    // Tables longer than this are read in slices, through `read`.
    static constexpr std::size_t max_table_size = 65520;
    mutable unsigned char window_[window_size];
    mutable std::int64_t window_start_ = 0; ///< [start, end) is in the window
    mutable std::int64_t window_end_ = 0;

    mutable std::vector<unsigned char> table_;

    const ByteSource& archive_;
    const platform::File* file_; ///< where the archive's bytes come from, when a file
    const ByteSource& block_;
    AppendLayout layout_;
    const PatchPlan& plan_;
    Reach reach_;
};

} // namespace cdrm
