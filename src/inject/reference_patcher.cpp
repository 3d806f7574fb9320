#include "inject/reference_patcher.h"

#include "formats/drm_reader.h"
#include "formats/tiger.h"
#include "inject/log_replay.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace cdrm {
namespace {

struct Patch {
    const ByteSource& archive;
    const FileTable& table;
    SectionIdentity identity;
    std::uint32_t archive_value;
    std::uint32_t new_cdrm_offset;
    std::uint32_t new_cdrm_size;
    std::uint32_t new_asset_file_size;
    std::uint32_t section_index; // section number - 1
    std::uint32_t source_section_count;
    bool skip_ruled_out;
    PatchPlan& plan;
};

// The messages that announce a locator's three writes, in the scan's plain
// words or the additional-asset pass's named ones.
void announce_locator_writes(std::string& console, const LocatorRecord& change,
                             std::uint32_t archive_value, bool named) {
    const std::uint32_t values[] = {archive_value, change.new_cdrm_offset, change.new_cdrm_size};
    const char* const names[] = {"Archive ", "CDRM Offset ", "CDRM Size "};
    for (int field = 0; field < 3; ++field) {
        const int value = static_cast<int>(values[field]);
        const int position = static_cast<int>(std::int64_t{change.position} + 4 * field);
        append_formatted(console, "--Writing %s%d at offset %d\n", named ? names[field] : "", value,
                         position);
    }
}

// What the reference scan saw of the entries it passed, so that the
// additional-asset pass need not read them again: whether each is a DRM and,
// for a DRM whose 2nd section table the scan's read held anyway, a 16-bit
// fingerprint of every record's cdrm_offset. A DRM none of whose fingerprints
// is the old offset's cannot match; any other is read as usual. What the scan
// saw holds only while no planned rewrite touches the bytes it came from.
class ScanMemory {
public:
    // Bounds the memory: past it, the pass reads the entries itself.
    static constexpr std::size_t max_fingerprints = 1u << 22;

    static std::uint16_t fingerprint(std::uint32_t offset) {
        return static_cast<std::uint16_t>((offset * 0x9E3779B1u) >> 16);
    }

    void not_a_drm(std::size_t entry) { seen(entry) = {no_table, 0, 0}; }

    void drm(std::size_t entry, std::int64_t position, const DrmHeader& header,
             const ByteSource& archive) {
        const std::int64_t start = second_table_start(position, header);
        if (start > archive.size()) {
            return;
        }
        const std::int64_t count = std::min<std::int64_t>(
            header.section_count, (archive.size() - start) / section_locator_size);
        if (fingerprints_.size() + static_cast<std::size_t>(count) > max_fingerprints ||
            !archive.at_hand(start, static_cast<std::size_t>(count * section_locator_size))) {
            return;
        }
        seen(entry) = {start, static_cast<std::uint32_t>(fingerprints_.size()),
                       static_cast<std::uint32_t>(count)};
        for (const SectionLocator& locator : read_second_table(archive, position, header)) {
            fingerprints_.push_back(fingerprint(locator.cdrm_offset));
        }
    }

    /// True when the scan saw that the entry at `position` is no DRM, or a DRM
    /// none of whose records can hold `offset`, and nothing planned since
    /// touches what it saw.
    bool rules_out(std::size_t entry, std::int64_t position, std::uint32_t offset,
                   const PatchPlan& plan) const {
        if (entry >= seen_.size() || seen_[entry].table_start == unknown) {
            return false;
        }
        const Seen& s = seen_[entry];
        if (plan.touches(position, position + drm_header_size)) {
            return false;
        }
        if (s.table_start == no_table) {
            return true;
        }
        if (plan.touches(s.table_start,
                         s.table_start + section_locator_size * std::int64_t{s.count})) {
            return false;
        }
        const std::uint16_t wanted = fingerprint(offset);
        for (std::uint32_t r = 0; r < s.count; ++r) {
            if (fingerprints_[s.first + r] == wanted) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr std::int64_t unknown = -1;
    static constexpr std::int64_t no_table = -2; ///< not a DRM

    struct Seen {
        std::int64_t table_start = unknown;
        std::uint32_t first = 0; ///< into the fingerprints
        std::uint32_t count = 0;
    };

    Seen& seen(std::size_t entry) {
        if (entry >= seen_.size()) {
            seen_.resize(entry + 1);
        }
        return seen_[entry];
    }

    std::vector<Seen> seen_;
    std::vector<std::uint16_t> fingerprints_;
};

// What the reference scan leaves for the additional-asset pass.
struct ScanResult {
    std::uint32_t new_body_size = 0;
    std::optional<std::uint32_t> old_cdrm_offset; // set only when a locator was rewritten
};

ScanResult reference_scan(Patch& patch, ScanMemory& memory) {
    ScanResult result;
    const auto& entries = patch.table.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::int64_t drm = entries[i].offset;
        const std::optional<DrmHeader> header = read_drm_at(patch.archive, drm);
        if (!header) {
            memory.not_a_drm(i);
            continue;
        }
        memory.drm(i, drm, *header, patch.archive);
        if (header->section_count != patch.source_section_count || patch.new_asset_file_size == 0 ||
            header->section_count == 0) {
            continue;
        }
        // Only the record of the section's own index can match.
        const std::int64_t record_position = first_table_record_position(drm, patch.section_index);
        const std::optional<SectionHeader> record =
            read_section_header_at(patch.archive, record_position);
        if (!record || !matches(*record, patch.identity)) {
            continue;
        }
        if (record->drm_offset > patch.new_asset_file_size) {
            append_formatted(
                patch.plan.console,
                " The asset file of %d bytes is smaller than the section's drm_offset %d at file "
                "offset %d; this section was left unchanged\n",
                static_cast<int>(patch.new_asset_file_size), static_cast<int>(record->drm_offset),
                static_cast<int>(record_position));
            return result;
        }
        result.new_body_size = patch.new_asset_file_size - record->drm_offset;
        append_formatted(
            patch.plan.console,
            " Asset found in first section table: drm_offset %d, new_asset_file_size %d, "
            "asset_body_size %d\n",
            static_cast<int>(record->drm_offset), static_cast<int>(patch.new_asset_file_size),
            static_cast<int>(result.new_body_size));
        append_formatted(
            patch.plan.console, " File offset: %d, Changing asset body size from %d --> %d\n",
            static_cast<int>(record_position), static_cast<int>(record->asset_body_size),
            static_cast<int>(result.new_body_size));
        patch.plan.rewrite_body_size({static_cast<std::uint32_t>(record_position),
                                      record->asset_body_size, result.new_body_size});

        const std::int64_t locator_position =
            second_table_record_position(drm, *header, patch.section_index);
        const std::optional<SectionLocator> locator =
            read_section_locator_at(patch.archive, locator_position);
        if (locator && matches(*locator, patch.identity)) {
            append_formatted(
                patch.plan.console,
                "Asset hash found in 2nd section table at DRM %d, Section %d, Entry offset %d!\n",
                static_cast<int>(i), static_cast<int>(patch.section_index + 1),
                static_cast<int>(locator_position));
            const LocatorRecord change{
                static_cast<std::uint32_t>(archive_field_position(locator_position)),
                locator->archive,
                locator->cdrm_offset,
                locator->cdrm_size,
                patch.new_cdrm_offset,
                patch.new_cdrm_size};
            announce_locator_writes(patch.plan.console, change, patch.archive_value, false);
            patch.plan.rewrite_locator(change, patch.archive_value);
            result.old_cdrm_offset = locator->cdrm_offset;
        }
        return result;
    }
    return result;
}

// Points record r of the DRM at `drm` at the new block, and gives its section
// the scan's body size.
void retarget(Patch& patch, const ScanResult& scan, std::size_t j, std::int64_t drm,
              const DrmHeader& header, std::uint32_t r, const SectionLocator& locator) {
    const std::int64_t locator_position = second_table_record_position(drm, header, r);
    append_formatted(patch.plan.console,
                     "Same asset (offset %d) found at %d, DRM %d / %d, Section %d !\n",
                     static_cast<int>(*scan.old_cdrm_offset),
                     static_cast<int>(locator_position + cdrm_offset_field), static_cast<int>(j),
                     static_cast<int>(patch.table.header.file_count), static_cast<int>(r + 1));
    const LocatorRecord change{static_cast<std::uint32_t>(archive_field_position(locator_position)),
                               locator.archive,
                               locator.cdrm_offset,
                               locator.cdrm_size,
                               patch.new_cdrm_offset,
                               patch.new_cdrm_size};
    announce_locator_writes(patch.plan.console, change, patch.archive_value, true);
    patch.plan.rewrite_locator(change, patch.archive_value);
    const std::int64_t record_position = first_table_record_position(drm, r);
    const std::optional<SectionHeader> record =
        read_section_header_at(patch.archive, record_position);
    if (record) {
        append_formatted(patch.plan.console, "--Changing filesize from %d to %d at Offset %d\n",
                         static_cast<int>(record->asset_body_size),
                         static_cast<int>(scan.new_body_size), static_cast<int>(record_position));
        patch.plan.rewrite_body_size({static_cast<std::uint32_t>(record_position),
                                      record->asset_body_size, scan.new_body_size});
    }
}

void additional_asset_pass(Patch& patch, const ScanResult& scan, const ScanMemory& memory) {
    append_formatted(patch.plan.console, " Looking for additional assets...\n");
    if (!scan.old_cdrm_offset) {
        return;
    }
    const auto& entries = patch.table.entries;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const std::int64_t drm = entries[j].offset;
        if (patch.skip_ruled_out && memory.rules_out(j, drm, *scan.old_cdrm_offset, patch.plan)) {
            continue;
        }
        const std::optional<DrmHeader> header = read_drm_at(patch.archive, drm);
        if (!header || patch.new_asset_file_size == 0 || header->section_count == 0) {
            continue;
        }
        const std::vector<SectionLocator> locators = read_second_table(patch.archive, drm, *header);
        for (std::uint32_t r = 0; r < locators.size(); ++r) {
            if (locators[r].cdrm_offset == *scan.old_cdrm_offset) {
                retarget(patch, scan, j, drm, *header, r, locators[r]);
                break;
            }
        }
    }
}

} // namespace

void patch_cdrm_references(const ByteSource& archive, PatchPlan& plan,
                           const ReferenceRequest& request) {
    FileTable own_table;
    if (request.file_table == nullptr) {
        own_table = read_file_table(archive);
    }
    const FileTable& table = request.file_table != nullptr ? *request.file_table : own_table;
    if (table.status != FileTableStatus::ok) {
        append_formatted(plan.console,
                         "Cannot read the archive's file table: %s; no DRM field was changed\n",
                         file_table_problem(table.status));
        return;
    }
    Patch patch{archive,
                table,
                SectionIdentity::from_locator_word(request.locator_word),
                request.archive_value,
                request.new_cdrm_offset,
                request.new_cdrm_size,
                request.new_asset_file_size,
                static_cast<std::uint32_t>(request.section_number - 1),
                request.source_section_count,
                request.skip_ruled_out,
                plan};

    if (file_exists(request.asset_log_path)) {
        const ReplayOutcome outcome = replay_asset_log(
            archive, plan, request.asset_log_path, patch.identity, patch.archive_value,
            request.new_cdrm_offset, request.new_cdrm_size, request.new_asset_file_size);
        if (outcome == ReplayOutcome::completed) {
            return;
        }
    }
    ScanMemory memory;
    const ScanResult scan = reference_scan(patch, memory);
    if (request.find_additional) {
        additional_asset_pass(patch, scan, memory);
    }
}

} // namespace cdrm
