/*
 * Changes archive fields in a fixed order: the record goes to the log stream and is flushed, then
 * the new values go to the archive stream and are flushed. Both kinds of rewrite share one flag,
 * which the first failure clears for good, so later calls return false and touch neither stream.
 */
#include "inject/field_rewriter.h"

#include "formats/fields.h"
#include "support/console.h"

namespace cdrm {

bool FieldRewriter::log_record(bool written, std::uint32_t position) {
    // Flushed to the system before the archive changes, so a crash cannot leave
    // a changed field that no log records.
    if (!written || std::fflush(log_) != 0) {
        say("Cannot write to the patch log; the field at offset %d was left unchanged and "
            "patching stops here\n",
            static_cast<int>(position));
        ok_ = false;
    }
    return ok_;
}

bool FieldRewriter::rewrite_body_size(const SizeRecord& record) {
    // The record is written while the argument is evaluated, so testing ok_ first also keeps the
    // log from growing after a failure.
    if (!ok_ || !log_record(write_size_record(log_, record), record.position)) {
        return false;
    }
    // A buffered write can seem to succeed and fail only when flushed, so both results count.
    if (!write_u32_field(archive_, record.position, record.new_value) ||
        std::fflush(archive_) != 0) {
        say("Cannot write to the archive at offset %d; patching stops here\n",
            static_cast<int>(record.position));
        ok_ = false;
    }
    return ok_;
}

bool FieldRewriter::rewrite_locator(const LocatorRecord& record, std::uint32_t archive_value,
                                    Messages messages) {
    if (!ok_ || !log_record(write_locator_record(log_, record), record.position)) {
        return false;
    }
    std::fflush(archive_);
    // Three adjacent 32-bit fields, in archive order: a record at position 1000 writes at 1000,
    // 1004 and 1008.
    const std::uint32_t values[] = {archive_value, record.new_cdrm_offset, record.new_cdrm_size};
    for (int field = 0; field < 3; ++field) {
        // Widened before the addition, so a position near the 32-bit limit does not wrap.
        const std::int64_t at = std::int64_t{record.position} + 4 * field;
        const int value = static_cast<int>(values[field]);
        const int position = static_cast<int>(at);
        if (messages == Messages::plain) {
            say("--Writing %d at offset %d\n", value, position);
        } else if (messages == Messages::named && field == 0) {
            say("--Writing Archive %d at offset %d\n", value, position);
        } else if (messages == Messages::named && field == 1) {
            say("--Writing CDRM Offset %d at offset %d\n", value, position);
        } else if (messages == Messages::named) {
            say("--Writing CDRM Size %d at offset %d\n", value, position);
        }
        // Stopping here leaves the fields already written as they are; the single record logged
        // above covers all three.
        if (!write_u32_field(archive_, at, values[field])) {
            say("Cannot write to the archive at offset %d; patching stops here\n", position);
            ok_ = false;
            return false;
        }
    }
    if (std::fflush(archive_) != 0) {
        say("Cannot write to the archive at offset %d; patching stops here\n",
            static_cast<int>(record.position));
        ok_ = false;
    }
    return ok_;
}

} // namespace cdrm
