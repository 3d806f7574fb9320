// The DRM resource container: its header, its two section tables, where their
// records lie, and when a record belongs to the section being replaced.
#pragma once

#include <cstdint>

namespace cdrm {

inline constexpr std::uint32_t drm_version = 22;
inline constexpr std::int64_t drm_header_size = 32;
inline constexpr std::int64_t section_header_size = 20;  // 1st section table record
inline constexpr std::int64_t section_locator_size = 24; // 2nd section table record

struct DrmHeader {
    std::uint32_t version = 0;
    std::uint32_t gap_size_1 = 0;
    std::uint32_t gap_size_2 = 0;
    std::uint32_t section_count = 0;
};

/// 1st section table record. `drm_offset` is the word at offset 8 shifted right by 8.
struct SectionHeader {
    std::uint32_t asset_body_size = 0;
    std::uint32_t tag = 0;
    std::uint32_t drm_offset = 0;
    std::uint32_t asset_hash = 0;
};

/// 2nd section table record.
struct SectionLocator {
    std::uint32_t locator_word = 0; ///< tag in bits 24-31, asset hash in bits 0-23
    std::uint32_t archive = 0;
    std::uint32_t cdrm_offset = 0;
    std::uint32_t cdrm_size = 0;
};

/// Field offsets inside the records, for the fields the tool rewrites.
inline constexpr std::int64_t asset_body_size_field = 0;
inline constexpr std::int64_t archive_field = 8;
inline constexpr std::int64_t cdrm_offset_field = 12;
inline constexpr std::int64_t cdrm_size_field = 16;

/// What identifies the replaced section, derived once from one locator word.
struct SectionIdentity {
    std::uint32_t tag = 0;        ///< 0-255
    std::uint32_t asset_hash = 0; ///< 24 bits

    static constexpr SectionIdentity from_locator_word(std::uint32_t word) {
        return {word >> 24, word & 0xFFFFFFu};
    }
};

DrmHeader parse_drm_header(const unsigned char (&bytes)[drm_header_size]);
SectionHeader parse_section_header(const unsigned char (&bytes)[section_header_size]);
SectionLocator parse_section_locator(const unsigned char (&bytes)[section_locator_size]);

/// Positions for a DRM that starts at absolute position `drm`; `i` counts from 0.
constexpr std::int64_t first_table_record_position(std::int64_t drm, std::uint32_t i) {
    return drm + drm_header_size + section_header_size * std::int64_t{i};
}
constexpr std::int64_t second_table_start(std::int64_t drm, const DrmHeader& header) {
    return drm + drm_header_size + section_header_size * std::int64_t{header.section_count} +
           std::int64_t{header.gap_size_1} + std::int64_t{header.gap_size_2};
}
constexpr std::int64_t second_table_record_position(std::int64_t drm, const DrmHeader& header,
                                                    std::uint32_t i) {
    return second_table_start(drm, header) + section_locator_size * std::int64_t{i};
}
constexpr std::int64_t archive_field_position(std::int64_t locator_position) {
    return locator_position + archive_field;
}

/// Both words are compared whole: a tag of 256 or more, or a hash word with any
/// of bits 24-31 set, never matches.
constexpr bool matches(const SectionHeader& record, const SectionIdentity& identity) {
    return record.tag == identity.tag && record.asset_hash == identity.asset_hash;
}

/// Only the low 24 bits count; the tag bits of the locator word are not compared.
constexpr bool matches(const SectionLocator& record, const SectionIdentity& identity) {
    return (record.locator_word & 0xFFFFFFu) == identity.asset_hash;
}

} // namespace cdrm
