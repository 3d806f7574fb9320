#include "inject/log_replay.h"

#include "formats/drm_reader.h"
#include "patchlog/log_format.h"
#include "support/console.h"
#include "support/file.h"

namespace cdrm {
namespace {

struct Replay {
    std::FILE* archive;
    FieldRewriter& rewriter;
    const SectionIdentity& identity;
    std::uint32_t archive_value;
    std::uint32_t new_cdrm_offset;
    std::uint32_t new_cdrm_size;
    std::uint32_t new_asset_file_size;
    std::int64_t file_size;
};

ReplayOutcome replay_size(Replay& replay, const SizeRecord& logged) {
    const std::int64_t p = logged.position;
    const std::optional<SectionHeader> record =
        read_section_header_at(replay.archive, p, replay.file_size);
    if (!record || record->tag != replay.identity.tag ||
        record->asset_hash != replay.identity.asset_hash) {
        say("\n Error! \nLog file does not match at 1st section table\n\n\n");
        return ReplayOutcome::mismatch;
    }
    if (record->drm_offset > replay.new_asset_file_size) {
        say(" The asset file of %d bytes is smaller than the section's drm_offset %d at file "
            "offset %d; this section was left unchanged\n",
            static_cast<int>(replay.new_asset_file_size), static_cast<int>(record->drm_offset),
            static_cast<int>(p));
        return ReplayOutcome::mismatch;
    }
    const std::uint32_t new_body_size = replay.new_asset_file_size - record->drm_offset;
    say(" \n Writing from log to 1st section table at offset %d  ", static_cast<int>(p));
    return replay.rewriter.rewrite_body_size(
               {logged.position, record->asset_body_size, new_body_size})
               ? ReplayOutcome::completed
               : ReplayOutcome::failed;
}

ReplayOutcome replay_locator(Replay& replay, const LocatorRecord& logged) {
    const std::int64_t p = logged.position;
    const std::optional<SectionLocator> locator =
        read_section_locator_at(replay.archive, p - archive_field, replay.file_size);
    if (!locator || !matches(*locator, replay.identity)) {
        say("\n Error!\n Log file does not match at 2nd section table at offset %d\n\n\nScanning "
            "for entries...",
            static_cast<int>(p));
        return ReplayOutcome::mismatch;
    }
    say(" \n Writing from log to 2nd section table at offset %d", static_cast<int>(p));
    const LocatorRecord change{logged.position,    locator->archive,       locator->cdrm_offset,
                               locator->cdrm_size, replay.new_cdrm_offset, replay.new_cdrm_size};
    return replay.rewriter.rewrite_locator(change, replay.archive_value,
                                           FieldRewriter::Messages::none)
               ? ReplayOutcome::completed
               : ReplayOutcome::failed;
}

} // namespace

ReplayOutcome replay_asset_log(std::FILE* archive, FieldRewriter& rewriter,
                               const std::string& asset_log_path, const SectionIdentity& identity,
                               std::uint32_t archive_value, std::uint32_t new_cdrm_offset,
                               std::uint32_t new_cdrm_size, std::uint32_t new_asset_file_size,
                               std::int64_t file_size) {
    say("\n Log file detected!\n");
    say_text(asset_log_path);

    File log = open_file(asset_log_path, "rb");
    if (!log) {
        say("\n Error!\n Log file cannot be read\n\n\nScanning for entries...");
        return ReplayOutcome::mismatch;
    }
    Replay replay{archive,
                  rewriter,
                  identity,
                  archive_value,
                  new_cdrm_offset,
                  new_cdrm_size,
                  new_asset_file_size,
                  file_size};
    std::string first_line;
    read_log_line(log.get(), first_line);
    for (int line_number = 2;; ++line_number) {
        const LogRecord record = read_log_record(log.get());
        ReplayOutcome outcome = ReplayOutcome::completed;
        switch (record.kind) {
        case LogRecord::Kind::end:
            return ReplayOutcome::completed;
        case LogRecord::Kind::malformed:
            say("\n Error!\n Log file line %d is not a complete record\n\n\nScanning for "
                "entries...",
                line_number);
            return ReplayOutcome::mismatch;
        case LogRecord::Kind::size:
            outcome = replay_size(replay, record.size);
            break;
        case LogRecord::Kind::locator:
            outcome = replay_locator(replay, record.locator);
            break;
        }
        if (outcome != ReplayOutcome::completed) {
            return outcome;
        }
    }
}

} // namespace cdrm
