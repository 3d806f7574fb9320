#include "inject/reference_patcher.h"

#include "formats/drm_reader.h"
#include "formats/tiger.h"
#include "inject/archive_number.h"
#include "inject/field_rewriter.h"
#include "inject/log_replay.h"
#include "support/console.h"
#include "support/file.h"
#include "support/paths.h"

#include <optional>

namespace cdrm {
namespace {

struct Patch {
    std::FILE* archive;
    std::int64_t file_size;
    const FileTable& table;
    SectionIdentity identity;
    std::uint32_t archive_value;
    std::uint32_t new_cdrm_offset;
    std::uint32_t new_cdrm_size;
    std::uint32_t new_asset_file_size;
    std::uint32_t section_index; // section number - 1
    std::uint32_t source_section_count;
    FieldRewriter& rewriter;
};

// What the reference scan leaves for the additional-asset pass.
struct ScanResult {
    std::uint32_t new_body_size = 0;
    std::optional<std::uint32_t> old_cdrm_offset; // set only when a locator was rewritten
};

ScanResult reference_scan(Patch& patch) {
    ScanResult result;
    const auto& entries = patch.table.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::int64_t drm = entries[i].offset;
        const std::optional<DrmHeader> header = read_drm_at(patch.archive, drm, patch.file_size);
        if (!header || header->section_count != patch.source_section_count ||
            patch.new_asset_file_size == 0 || header->section_count == 0) {
            continue;
        }
        // Only the record of the section's own index can match.
        const std::int64_t record_position = first_table_record_position(drm, patch.section_index);
        const std::optional<SectionHeader> record =
            read_section_header_at(patch.archive, record_position, patch.file_size);
        if (!record || !matches(*record, patch.identity)) {
            continue;
        }
        if (record->drm_offset > patch.new_asset_file_size) {
            say(" The asset file of %d bytes is smaller than the section's drm_offset %d at file "
                "offset %d; this section was left unchanged\n",
                static_cast<int>(patch.new_asset_file_size), static_cast<int>(record->drm_offset),
                static_cast<int>(record_position));
            return result;
        }
        result.new_body_size = patch.new_asset_file_size - record->drm_offset;
        say(" Asset found in first section table: drm_offset %d, new_asset_file_size %d, "
            "asset_body_size %d\n",
            static_cast<int>(record->drm_offset), static_cast<int>(patch.new_asset_file_size),
            static_cast<int>(result.new_body_size));
        say(" File offset: %d, Changing asset body size from %d --> %d\n",
            static_cast<int>(record_position), static_cast<int>(record->asset_body_size),
            static_cast<int>(result.new_body_size));
        if (!patch.rewriter.rewrite_body_size({static_cast<std::uint32_t>(record_position),
                                               record->asset_body_size, result.new_body_size})) {
            return result;
        }

        const std::int64_t locator_position =
            second_table_record_position(drm, *header, patch.section_index);
        const std::optional<SectionLocator> locator =
            read_section_locator_at(patch.archive, locator_position, patch.file_size);
        if (locator && matches(*locator, patch.identity)) {
            say("Asset hash found in 2nd section table at DRM %d, Section %d, Entry offset %d!\n",
                static_cast<int>(i), static_cast<int>(patch.section_index + 1),
                static_cast<int>(locator_position));
            const LocatorRecord change{
                static_cast<std::uint32_t>(archive_field_position(locator_position)),
                locator->archive,
                locator->cdrm_offset,
                locator->cdrm_size,
                patch.new_cdrm_offset,
                patch.new_cdrm_size};
            if (patch.rewriter.rewrite_locator(change, patch.archive_value,
                                               FieldRewriter::Messages::plain)) {
                result.old_cdrm_offset = locator->cdrm_offset;
            }
        }
        return result;
    }
    return result;
}

void additional_asset_pass(Patch& patch, const ScanResult& scan) {
    say(" Looking for additional assets...\n");
    if (!scan.old_cdrm_offset) {
        return;
    }
    const auto& entries = patch.table.entries;
    for (std::size_t j = 0; j < entries.size() && patch.rewriter.ok(); ++j) {
        const std::int64_t drm = entries[j].offset;
        const std::optional<DrmHeader> header = read_drm_at(patch.archive, drm, patch.file_size);
        if (!header || patch.new_asset_file_size == 0 || header->section_count == 0) {
            continue;
        }
        const std::vector<SectionLocator> locators =
            read_second_table(patch.archive, drm, *header, patch.file_size);
        for (std::uint32_t r = 0; r < locators.size(); ++r) {
            const SectionLocator& locator = locators[r];
            if (locator.cdrm_offset != *scan.old_cdrm_offset) {
                continue;
            }
            const std::int64_t locator_position = second_table_record_position(drm, *header, r);
            say("Same asset (offset %d) found at %d, DRM %d / %d, Section %d !\n",
                static_cast<int>(*scan.old_cdrm_offset),
                static_cast<int>(locator_position + cdrm_offset_field), static_cast<int>(j),
                static_cast<int>(patch.table.header.file_count), static_cast<int>(r + 1));
            const LocatorRecord change{
                static_cast<std::uint32_t>(archive_field_position(locator_position)),
                locator.archive,
                locator.cdrm_offset,
                locator.cdrm_size,
                patch.new_cdrm_offset,
                patch.new_cdrm_size};
            if (!patch.rewriter.rewrite_locator(change, patch.archive_value,
                                                FieldRewriter::Messages::named)) {
                return;
            }
            const std::int64_t record_position = first_table_record_position(drm, r);
            const std::optional<SectionHeader> record =
                read_section_header_at(patch.archive, record_position, patch.file_size);
            if (record) {
                say("--Changing filesize from %d to %d at Offset %d\n",
                    static_cast<int>(record->asset_body_size), static_cast<int>(scan.new_body_size),
                    static_cast<int>(record_position));
                patch.rewriter.rewrite_body_size({static_cast<std::uint32_t>(record_position),
                                                  record->asset_body_size, scan.new_body_size});
            }
            break;
        }
    }
}

} // namespace

void patch_cdrm_references(std::FILE* archive, std::FILE* patch_log, std::uint32_t locator_word,
                           std::uint32_t new_cdrm_offset, std::uint32_t new_cdrm_size,
                           std::uint32_t new_asset_file_size, std::int32_t section_number,
                           bool find_additional, std::uint32_t source_section_count,
                           const std::string& asset_log_path) {
    const std::int64_t file_size = size_of(archive);
    const FileTable table = read_file_table(archive, file_size);
    if (table.status != FileTableStatus::ok) {
        say("Cannot read the archive's file table: %s; no DRM field was changed\n",
            file_table_problem(table.status));
        return;
    }
    FieldRewriter rewriter(archive, patch_log);
    Patch patch{archive,
                file_size,
                table,
                SectionIdentity::from_locator_word(locator_word),
                archive_value_for(archive_number()),
                new_cdrm_offset,
                new_cdrm_size,
                new_asset_file_size,
                static_cast<std::uint32_t>(section_number - 1),
                source_section_count,
                rewriter};

    if (file_exists(asset_log_path)) {
        const ReplayOutcome outcome =
            replay_asset_log(archive, rewriter, asset_log_path, patch.identity, patch.archive_value,
                             new_cdrm_offset, new_cdrm_size, new_asset_file_size, file_size);
        if (outcome != ReplayOutcome::mismatch) {
            return;
        }
    }
    const ScanResult scan = reference_scan(patch);
    if (find_additional && rewriter.ok()) {
        additional_asset_pass(patch, scan);
    }
}

} // namespace cdrm
