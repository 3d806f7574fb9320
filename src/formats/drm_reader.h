// Reading DRM records from a byte source. Nothing is read that does not lie
// wholly inside the source: a record that cannot be read whole is never returned.
#pragma once

#include "formats/byte_source.h"
#include "formats/drm.h"
#include "formats/little_endian.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace cdrm {

/// The header at `position` when 32 bytes can be read there and it is a DRM
/// (version 22); nothing otherwise.
std::optional<DrmHeader> read_drm_at(const ByteSource& archive, std::int64_t position);

std::optional<SectionHeader> read_section_header_at(const ByteSource& archive,
                                                    std::int64_t position);

std::optional<SectionLocator> read_section_locator_at(const ByteSource& archive,
                                                      std::int64_t position);

/// Fixed-size records from a position on, a slice at a time, so that memory
/// does not follow their count.
class RecordSlices {
public:
    RecordSlices(const ByteSource& source, std::int64_t start, std::uint32_t count,
                 std::size_t record_size);
    RecordSlices(const RecordSlices&) = delete;
    RecordSlices& operator=(const RecordSlices&) = delete;

    std::uint32_t count() const { return count_; }

    /// The records left in the slice at hand, for a walk that looks at many of
    /// them at once: the next record's bytes, how many follow it in the slice
    /// (at least one, none after the last record or a failed read), and
    /// `skip(n)` moves past n of them.
    const unsigned char* at_hand(std::uint32_t& count) {
        if (next_ >= slice_start_ + slice_count_ && next_slice() != nullptr) {
            --next_;
        }
        count = slice_start_ + slice_count_ - next_;
        return count == 0 ? nullptr : slice_ + (next_ - slice_start_) * record_size_;
    }
    void skip(std::uint32_t count) { next_ += count; }

    /// The next record's bytes, valid until the next call here or on the
    /// source; none after the last record, or when a read failed (the count
    /// then ends there).
    const unsigned char* next() {
        if (next_ < slice_start_ + slice_count_) {
            return slice_ + (next_++ - slice_start_) * record_size_;
        }
        return next_slice();
    }

    /// The index of the record `next` gave last.
    std::uint32_t index() const { return next_ - 1; }

private:
    const unsigned char* next_slice();

    // The first slice stays within 2040 bytes, so that records close behind a
    // DRM's header come from the bytes a walk read with it; later slices are
    // larger.
    static constexpr std::size_t first_bytes = 2040;
    static constexpr std::size_t later_bytes = 65520;

    const ByteSource& source_;
    std::int64_t start_;
    std::uint32_t count_;
    std::size_t record_size_;
    std::uint32_t next_ = 0;
    std::uint32_t slice_start_ = 0;
    std::uint32_t slice_count_ = 0;
    unsigned char first_[first_bytes];
    std::vector<unsigned char> later_;
    const unsigned char* slice_ = first_;
};

/// The records of a DRM's 1st section table that lie wholly inside the source, in order.
class FirstTableWalk {
public:
    FirstTableWalk(const ByteSource& archive, std::int64_t drm, const DrmHeader& header);
    std::uint32_t count() const { return slices_.count(); }
    /// The next record; false after the last one, or when a read failed.
    [[nodiscard]] bool next(SectionHeader& record);
    std::uint32_t index() const { return slices_.index(); }

private:
    RecordSlices slices_;
};

/// The records of a DRM's 2nd section table that lie wholly inside the source, in order.
class SecondTableWalk {
public:
    SecondTableWalk(const ByteSource& archive, std::int64_t drm, const DrmHeader& header);
    std::uint32_t count() const { return slices_.count(); }
    /// The next record; false after the last one, or when a read failed.
    [[nodiscard]] bool next(SectionLocator& locator);

    /// The next record's `cdrm_offset` alone, for walks that look for one
    /// value; `current` then gives the whole record.
    [[nodiscard]] bool next_offset(std::uint32_t& cdrm_offset) {
        current_ = slices_.next();
        if (current_ == nullptr) {
            return false;
        }
        cdrm_offset = load_u32(current_ + cdrm_offset_field);
        return true;
    }
    SectionLocator current() const;

    /// Walks on to the next record whose `cdrm_offset` is `offset`, which then
    /// is `current`; false when none is left.
    [[nodiscard]] bool find_offset(std::uint32_t offset);

    /// Calls `visit` with the `cdrm_offset` of each record left. A read that
    /// fails ends the walk, and `count` with it.
    template <typename Visit> void each_offset(Visit visit) {
        std::uint32_t count = 0;
        while (const unsigned char* bytes = slices_.at_hand(count)) {
            for (std::uint32_t r = 0; r < count; ++r) {
                visit(load_u32(bytes + section_locator_size * r + cdrm_offset_field));
            }
            slices_.skip(count);
        }
    }

    std::uint32_t index() const { return slices_.index(); }

private:
    RecordSlices slices_;
    const unsigned char* current_ = nullptr;
};

} // namespace cdrm
