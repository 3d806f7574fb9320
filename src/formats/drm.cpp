/*
 * Decodes raw little-endian records into the structs of drm.h; the array references fix each
 * buffer's length at compile time, and the values are passed on unjudged, so callers must check
 * version and counts themselves.
 */
#include "formats/drm.h"

#include "formats/little_endian.h"

namespace cdrm {

DrmHeader parse_drm_header(const unsigned char (&bytes)[drm_header_size]) {
    return {load_u32(bytes), load_u32(bytes + 4), load_u32(bytes + 8), load_u32(bytes + 24)};
}

SectionHeader parse_section_header(const unsigned char (&bytes)[section_header_size]) {
    return {load_u32(bytes), load_u32(bytes + 4), load_u32(bytes + 8) >> 8, load_u32(bytes + 12)};
}

SectionLocator parse_section_locator(const unsigned char (&bytes)[section_locator_size]) {
    return {load_u32(bytes), load_u32(bytes + archive_field), load_u32(bytes + cdrm_offset_field),
            load_u32(bytes + cdrm_size_field)};
}

} // namespace cdrm
