// Rewrites DRM fields in an archive, each only after the patch log holds what it
// was: the record is written and flushed first, and a record that cannot be
// written leaves the field as it is. Used by the reference scan, the
// additional-asset pass and the log-guided re-patch alike.
#pragma once

#include "patchlog/log_format.h"

#include <cstdint>
#include <cstdio>

namespace cdrm {

class FieldRewriter {
public:
    FieldRewriter(std::FILE* archive, std::FILE* patch_log) : archive_(archive), log_(patch_log) {}

    /// Logs `record`, then writes its new value at its position and flushes.
    bool rewrite_body_size(const SizeRecord& record);

    enum class Messages { none, plain, named };

    /// Logs `record`, flushes the archive, then writes `archive_value` and the
    /// record's new offset and size at its position, announcing each write in
    /// the chosen style, and flushes.
    bool rewrite_locator(const LocatorRecord& record, std::uint32_t archive_value,
                         Messages messages);

    /// False once a write failed; no field is written after that.
    bool ok() const { return ok_; }

private:
    bool log_record(bool written, std::uint32_t position);

    std::FILE* archive_;
    std::FILE* log_;
    bool ok_ = true;
};

} // namespace cdrm
