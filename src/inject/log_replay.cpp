/*
 * Uses the positions in an existing patch log to plan rewrites without searching the archive for
 * them. Each record only says where to look: the entry there is read afresh and must match the
 * wanted section before the plan gets a rewrite. The first record that does not fit ends the
 * replay, and rewrites planned before it stay in the plan.
 */
#include "inject/log_replay.h"

#include "formats/drm_reader.h"
#include "patchlog/log_format.h"
#include "platform/files.h"

namespace cdrm {
namespace {

// What both record handlers need, borrowed by reference for the length of one replay.
struct Replay {
    const ByteSource& archive;
    PatchPlan& plan;
    const SectionIdentity& identity;
    std::uint32_t new_asset_file_size;
    ReferenceResult& result;
};

// The body is what follows drm_offset in the asset file: a file of 5000 bytes with drm_offset 1200
// gives a body size of 3800.
ReplayOutcome replay_size(Replay& replay, const SizeRecord& logged) {
    const std::int64_t p = logged.position;
    const std::optional<SectionHeader> record = read_section_header_at(replay.archive, p);
    if (!record || record->tag != replay.identity.tag ||
        record->asset_hash != replay.identity.asset_hash) {
        replay.plan.say("\n Error! \nLog file does not match at 1st section table\n\n\n");
        return ReplayOutcome::mismatch;
    }
    // Must come before the unsigned subtraction below, where 1000 - 1200 would wrap to 4294967096.
    // Equal values pass and give a body size of 0.
    if (record->drm_offset > replay.new_asset_file_size) {
        replay.plan.say_formatted(
            " The asset file of %d bytes is smaller than the section's drm_offset %d at file "
            "offset %d; this section was left unchanged\n",
            static_cast<int>(replay.new_asset_file_size), static_cast<int>(record->drm_offset),
            static_cast<int>(p));
        // The outcome is the same as for a log that does not match, so this entry is what tells
        // the two apart.
        replay.result.asset_too_small =
            ReferenceResult::TooSmall{record->drm_offset, logged.position};
        return ReplayOutcome::mismatch;
    }
    const std::uint32_t new_body_size = replay.new_asset_file_size - record->drm_offset;
    // The old size comes from the archive as it is now, not from the log, whose value may be out
    // of date.
    replay.plan.rewrite_body_size({logged.position, record->asset_body_size, new_body_size},
                                  Voice::replayed);
    return ReplayOutcome::completed;
}

ReplayOutcome replay_locator(Replay& replay, const LocatorRecord& logged) {
    const std::int64_t p = logged.position;
    // The logged position is that of the locator's archive field, so the read steps back to the
    // locator's start.
    const std::optional<SectionLocator> locator =
        read_section_locator_at(replay.archive, p - archive_field);
    if (!locator || !matches(*locator, replay.identity)) {
        replay.plan.say_formatted(
            "\n Error!\n Log file does not match at 2nd section table at offset %d\n\n\nScanning "
            "for entries...",
            static_cast<int>(p));
        return ReplayOutcome::mismatch;
    }
    replay.plan.rewrite_locator(
        {logged.position, locator->archive, locator->cdrm_offset, locator->cdrm_size},
        Voice::replayed);
    return ReplayOutcome::completed;
}

} // namespace

ReplayOutcome replay_asset_log(const ByteSource& archive, PatchPlan& plan,
                               const std::string& asset_log_path, const SectionIdentity& identity,
                               std::uint32_t new_asset_file_size, ReferenceResult& result) {
    plan.say("\n Log file detected!\n");
    plan.say(asset_log_path);

    const platform::Result<ReadableFile> log = open_for_reading(asset_log_path);
    if (!log.ok()) {
        plan.say("\n Error!\n Log file cannot be read\n\n\nScanning for entries...");
        return ReplayOutcome::mismatch;
    }
    LogReader reader(*log.value);
    Replay replay{archive, plan, identity, new_asset_file_size, result};
    // The first line is the log's header, not a record, and is read only to get past it.
    std::string first_line;
    (void)reader.read_line(first_line);
    // A plan that overflows also ends the loop and returns completed, so the outcome alone does
    // not show that every record was replayed.
    while (!plan.overflowed()) {
        const LogRecord record = reader.read_record();
        ReplayOutcome outcome = ReplayOutcome::completed;
        switch (record.kind) {
        case LogRecord::Kind::end:
            // The reader reports a failed read as an end too; without this test a log cut short by
            // an error would pass as fully replayed.
            if (reader.failed()) {
                plan.say("\n Error!\n Log file cannot be read\n\n\nScanning for entries...");
                return ReplayOutcome::mismatch;
            }
            return ReplayOutcome::completed;
        case LogRecord::Kind::malformed:
            plan.say_formatted("\n Error!\n Log file line %d is not a complete record\n\n\n"
                               "Scanning for entries...",
                               reader.lines_read());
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
    return ReplayOutcome::completed;
}

} // namespace cdrm
