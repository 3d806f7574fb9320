// Reading DRM records from a byte source. Nothing is read that does not lie
// wholly inside the source: a record that cannot be read whole is never returned.
#pragma once

#include "formats/byte_source.h"
#include "formats/drm.h"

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

    /// The next record's bytes, valid until the next call; none after the
    /// last record, or when a read failed (the count then ends there).
    const unsigned char* next();

    /// The index of the record `next` gave last.
    std::uint32_t index() const { return next_ - 1; }

private:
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
    std::uint32_t index() const { return slices_.index(); }

private:
    RecordSlices slices_;
};

} // namespace cdrm
