/*
 * Turns bytes of a source into DRM headers and section records, singly by position or as walks
 * over a section table. A walk first cuts the header's record count to what fits in the source,
 * then draws raw record bytes from `RecordSlices`, which points into the source's own memory when
 * `view` offers it and otherwise reads into its buffers. Parsing works on a fixed-size copy of
 * those bytes. A failed read shortens the walk, so it looks like the end of the table.
 */
#include "formats/drm_reader.h"

#include <algorithm>

namespace cdrm {
namespace {

bool inside(std::int64_t position, std::int64_t size, std::int64_t file_size) {
    // Subtracting keeps a huge `position` from overflowing a sum. A file shorter than the record
    // gives a negative limit, so 20 - 32 = -12 rejects each position.
    return position >= 0 && position <= file_size - size;
}

// One record of `Size` bytes at `position`, parsed, when it lies wholly inside the file.
template <std::int64_t Size, typename Record>
std::optional<Record> read_record_at(const ByteSource& archive, std::int64_t position,
                                     Record (*parse)(const unsigned char (&)[Size])) {
    unsigned char bytes[Size];
    if (!inside(position, Size, archive.size())) {
        return std::nullopt;
    }
    // A null view only means the bytes must be read instead; the copy gives `parse` the exact
    // array type it takes.
    if (const unsigned char* kept = archive.view(position, Size)) {
        std::copy_n(kept, Size, bytes);
    } else if (!archive.read(position, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    return parse(bytes);
}

} // namespace

std::optional<DrmHeader> read_drm_at(const ByteSource& archive, std::int64_t position) {
    const std::optional<DrmHeader> header = read_record_at(archive, position, parse_drm_header);
    if (!header || header->version != drm_version) {
        return std::nullopt;
    }
    return header;
}

std::optional<SectionHeader> read_section_header_at(const ByteSource& archive,
                                                    std::int64_t position) {
    return read_record_at(archive, position, parse_section_header);
}

std::optional<SectionLocator> read_section_locator_at(const ByteSource& archive,
                                                      std::int64_t position) {
    return read_record_at(archive, position, parse_section_locator);
}

namespace {

// How many records of `size` bytes from `start` lie wholly inside the source;
// the source's size bounds the count before it bounds a loop.
std::uint32_t records_inside(const ByteSource& source, std::int64_t start, std::uint32_t count,
                             std::int64_t size) {
    const std::int64_t file_size = source.size();
    // A start exactly at the end passes and yields 0 from the division below.
    if (start < 0 || start > file_size) {
        return 0;
    }
    // The division rounds down, dropping a partial last record: 100 bytes left with 24-byte
    // records give at most 4. The result never exceeds `count`, so the cast loses nothing.
    return static_cast<std::uint32_t>(std::min<std::int64_t>(count, (file_size - start) / size));
}

} // namespace

RecordSlices::RecordSlices(const ByteSource& source, std::int64_t start, std::uint32_t count,
                           std::size_t record_size)
    : source_(source), start_(start), count_(count), record_size_(record_size) {}

// Loads the slice that begins at record `next_`, returns that record and steps past it; `at_hand`
// takes the step back because it only looks.
const unsigned char* RecordSlices::next_slice() {
    if (next_ >= count_) {
        return nullptr;
    }
    const bool first = next_ == 0;
    // Whole records per slice: for 24-byte records, 2040 / 24 = 85 in the first and 65520 / 24 =
    // 2730 in later ones.
    const std::size_t room = (first ? first_bytes : later_bytes) / record_size_;
    const std::uint32_t wanted =
        static_cast<std::uint32_t>(std::min<std::size_t>(room, count_ - next_));
    const std::int64_t at = start_ + static_cast<std::int64_t>(record_size_) * next_;
    const unsigned char* kept = source_.view(at, wanted * record_size_);
    if (kept == nullptr) {
        unsigned char* bytes = first_;
        if (!first) {
            later_.resize(room * record_size_);
            bytes = later_.data();
        }
        if (!source_.read(at, bytes, wanted * record_size_)) {
            // Ending the count here makes later calls return null without trying the read again.
            // The slice fields stay as they were, so `at_hand` then computes zero records left.
            count_ = next_;
            return nullptr;
        }
        kept = bytes;
    }
    slice_ = kept;
    slice_start_ = next_;
    slice_count_ = wanted;
    return slice_ + (next_++ - slice_start_) * record_size_;
}

FirstTableWalk::FirstTableWalk(const ByteSource& archive, std::int64_t drm, const DrmHeader& header)
    : slices_(archive, first_table_record_position(drm, 0),
              records_inside(archive, first_table_record_position(drm, 0), header.section_count,
                             section_header_size),
              section_header_size) {}

bool FirstTableWalk::next(SectionHeader& record) {
    const unsigned char* bytes = slices_.next();
    if (bytes == nullptr) {
        return false;
    }
    unsigned char copy[section_header_size];
    std::copy_n(bytes, section_header_size, copy);
    record = parse_section_header(copy);
    return true;
}

SecondTableWalk::SecondTableWalk(const ByteSource& archive, std::int64_t drm,
                                 const DrmHeader& header)
    : slices_(archive, second_table_start(drm, header),
              records_inside(archive, second_table_start(drm, header), header.section_count,
                             section_locator_size),
              section_locator_size) {}

bool SecondTableWalk::next(SectionLocator& locator) {
    // On failure this returns before writing, so `locator` keeps its old value.
    if (!next_offset(locator.cdrm_offset)) {
        return false;
    }
    locator = current();
    return true;
}

bool SecondTableWalk::find_offset(std::uint32_t offset) {
    std::uint32_t count = 0;
    while (const unsigned char* bytes = slices_.at_hand(count)) {
        for (std::uint32_t r = 0; r < count; ++r) {
            const unsigned char* record = bytes + section_locator_size * r;
            if (load_u32(record + cdrm_offset_field) == offset) {
                // Stepping just past the match makes `index` name it and lets the next search
                // resume behind it: a match at r = 2 from record 10 leaves `next_` at 13 and
                // `index` at 12.
                slices_.skip(r + 1);
                current_ = record;
                return true;
            }
        }
        slices_.skip(count);
    }
    return false;
}

// Needs an earlier call that gave a record, and must come before the walk moves on, since
// `current_` points into the slice.
SectionLocator SecondTableWalk::current() const {
    unsigned char copy[section_locator_size];
    std::copy_n(current_, section_locator_size, copy);
    return parse_section_locator(copy);
}

} // namespace cdrm
