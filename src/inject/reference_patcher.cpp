/*
 * Plans the rewrites that point DRM records at the new block and give them the new body size. An
 * asset log that replays to completion settles the job; otherwise reference_scan walks the file
 * table to the first DRM whose section matches, plans its rewrites and hands on the locator's old
 * cdrm_offset. additional_asset_pass then walks the table again for locators holding that offset,
 * skipping what ScanMemory can rule out. Both passes share one Patch, read DRMs through the plan
 * and add to that same plan, so their order matters.
 */
#include "inject/reference_patcher.h"

#include "formats/drm_reader.h"
#include "formats/little_endian.h"
#include "formats/read_ahead.h"
#include "inject/log_replay.h"
#include "support/paths.h"
#include "support/progress.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cdrm {
namespace {

// Mostly references to what patch_cdrm_references owns or was given, so it must not outlive that
// call.
struct Patch {
    const PlannedArchive& archive; // after the append, through the plan
    const ByteSource& original;    // as it is: the file table is read from here
    std::uint32_t file_count;
    SectionIdentity identity;
    std::uint32_t new_asset_file_size;
    std::uint32_t section_index; // section number - 1
    std::uint32_t source_section_count;
    // Also decides whether the scan stores fingerprints, which only the additional-asset pass
    // uses.
    bool find_additional;
    // When false, the additional-asset pass reads each entry itself, whatever ScanMemory knows.
    bool skip_ruled_out;
    PatchPlan& plan;
    ReferenceResult& result;
    TableReadAhead& ahead;
    ScanProgress& progress;
};

// What the reference scan saw of the entries it passed, so that the
// additional-asset pass need not read them again: whether each is a DRM and,
// for a DRM, a 16-bit fingerprint of every record's cdrm_offset in its 2nd
// section table, which the scan reads for this (with the header where the
// window holds it, else alone). A DRM none of whose fingerprints
// is the old offset's cannot match; any other is read as usual. What the scan
// saw holds only while no planned rewrite touches the bytes it came from.
class ScanMemory {
public:
    // Bound the memory (16 MiB at most): past them, the pass reads the
    // entries itself.
    static constexpr std::size_t max_entries = std::size_t{1} << 20;
    // At 2 bytes each these take up to 8 MiB; the 8-byte Seen entries take the other 8.
    static constexpr std::size_t max_fingerprints = std::size_t{1} << 22;

    explicit ScanMemory(std::uint32_t file_count)
        : capacity_(std::min(max_fingerprints, std::size_t{file_count} * max_count)),
          fingerprints_(new std::uint16_t[capacity_]) {
        // Room that is never written costs address space only.
        seen_.reserve(std::min<std::size_t>(file_count, max_entries));
    }

    // Equal offsets give equal fingerprints, so a missing fingerprint proves the offset absent,
    // while a shared one proves nothing and only costs a read. Offset 1 gives 0x9E37 and offset 2
    // gives 0x3C6E, as the product wraps at 32 bits.
    static std::uint16_t fingerprint(std::uint32_t offset) {
        return static_cast<std::uint16_t>((offset * 0x9E3779B1u) >> 16);
    }

    void not_a_drm(std::size_t entry) {
        // An entry past the limit stays unknown, so rules_out answers false and the pass reads it.
        if (entry < max_entries) {
            seen(entry) = {no_table, 0};
        }
    }

    // Notes one DRM's table, or returns early and leaves the entry unknown. That costs a later
    // read but never a missed match, so the early returns need no report.
    void drm(std::size_t entry, std::int64_t position, const DrmHeader& header,
             const PlannedArchive& archive) {
        const std::int64_t start = second_table_start(position, header);
        if (entry >= max_entries || start > archive.size()) {
            return;
        }
        // Counts only whole records that fit before the end: a section_count of 10 with room for 7
        // gives 7.
        const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(
            header.section_count, (archive.size() - start) / section_locator_size));
        const std::size_t first = used_;
        if (count > max_count || first + count > capacity_) {
            return;
        }
        const unsigned char* table = archive.view_table(start, count * section_locator_size);
        if (table == nullptr) {
            return;
        }
        std::uint16_t* out = fingerprints_.get() + first;
        const unsigned char* end = table + count * section_locator_size;
        for (const unsigned char* record = table; record < end; record += section_locator_size) {
            *out++ = fingerprint(load_u32(record + cdrm_offset_field));
        }
        // Advanced only now, so a table that could not be viewed uses up no room.
        used_ += count;
        // First fingerprint 1000 and count 12 pack to 256012; shifting by 8 and masking with
        // max_count give them back. The first index is at most 2^22, so the shift stays within 32
        // bits.
        seen(entry) = {static_cast<std::uint32_t>(start),
                       static_cast<std::uint32_t>(first << 8 | count)};
    }

    /// True when the scan saw that the entry at `position` is no DRM, or a DRM
    /// none of whose records can hold `offset`, and nothing planned since
    /// touches what it saw.
    bool rules_out(std::size_t entry, std::int64_t position, std::uint32_t offset,
                   const PatchPlan& plan) const {
        // Entries behind the point where the scan stopped were never noted and have to be read.
        if (entry >= seen_.size() || seen_[entry].table_start == unknown) {
            return false;
        }
        const Seen& s = seen_[entry];
        // A rewrite in the header could change whether this is a DRM or where its table starts, so
        // this comes before even the no_table answer.
        if (plan.touches(position, position + drm_header_size)) {
            return false;
        }
        if (s.table_start == no_table) {
            return true;
        }
        const std::uint32_t first = s.records >> 8;
        const std::uint32_t count = s.records & max_count;
        // The DRM that the scan itself patched is held back here, since its rewritten locator lies
        // in this range; the pass then reads it again through the plan.
        if (plan.touches(s.table_start,
                         s.table_start + section_locator_size * std::int64_t{count})) {
            return false;
        }
        const std::uint16_t wanted = fingerprint(offset);
        const std::uint16_t* seen = fingerprints_.get() + first;
        // With a count of 0 the search ends at once and the DRM is ruled out for every offset.
        return std::find(seen, seen + count, wanted) == seen + count;
    }

private:
    static constexpr std::uint32_t unknown = 0xFFFFFFFFu;
    static constexpr std::uint32_t no_table = 0xFFFFFFFEu; ///< not a DRM
    // Doubles as the mask that takes the count out of Seen::records, so it has to match the shift
    // by 8.
    static constexpr std::size_t max_count = 0xFF;         ///< more than a read holds

    struct Seen {
        std::uint32_t table_start = unknown; ///< below 2^31 like every position
        std::uint32_t records = 0;           ///< first fingerprint << 8 | count
    };

    Seen& seen(std::size_t entry) {
        // Entries skipped on the way are filled in with default Seen values, which read as
        // unknown.
        if (entry >= seen_.size()) {
            seen_.resize(entry + 1);
        }
        return seen_[entry];
    }

    std::vector<Seen> seen_;
    // Has to stay declared before fingerprints_: members are initialised in this order, and the
    // array's length is taken from here.
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::unique_ptr<std::uint16_t[]> fingerprints_;
};

// The DRM header at `drm`, as a read through the plan gives it. Most come
// from the window's bytes without a copy.
std::optional<DrmHeader> drm_at(const PlannedArchive& archive, std::int64_t drm) {
    const unsigned char* bytes = archive.view(drm, drm_header_size);
    // Null comes, among other cases, for a header that a planned rewrite touches; the copying read
    // then applies the plan.
    if (bytes == nullptr) {
        return read_drm_at(archive, drm);
    }
    const DrmHeader parsed =
        parse_drm_header(*reinterpret_cast<const unsigned char(*)[drm_header_size]>(bytes));
    if (parsed.version != drm_version) {
        return std::nullopt;
    }
    return parsed;
}

// The index of the first record of the DRM's 2nd section table whose
// cdrm_offset is `offset`, and that record, as a read through the plan gives them.
std::optional<std::pair<std::uint32_t, SectionLocator>> find_locator(const PlannedArchive& archive,
                                                                     std::int64_t drm,
                                                                     const DrmHeader& header,
                                                                     std::uint32_t offset) {
    const std::int64_t start = second_table_start(drm, header);
    if (start <= archive.size()) {
        const std::int64_t count = std::min<std::int64_t>(
            header.section_count, (archive.size() - start) / section_locator_size);
        const std::size_t bytes = static_cast<std::size_t>(count * section_locator_size);
        // Serves tables that no rewrite touches. When view_table gives null, the walk below makes
        // the same search through the plan.
        if (const unsigned char* table = archive.view_table(start, bytes)) {
            const unsigned char* end = table + bytes;
            for (const unsigned char* record = table; record < end;
                 record += section_locator_size) {
                if (load_u32(record + cdrm_offset_field) == offset) {
                    const auto r =
                        static_cast<std::uint32_t>((record - table) / section_locator_size);
                    return std::pair(
                        r, parse_section_locator(
                               *reinterpret_cast<const unsigned char(*)[section_locator_size]>(
                                   record)));
                }
            }
            return std::nullopt;
        }
    }
    SecondTableWalk locators(archive, drm, header);
    if (locators.find_offset(offset)) {
        return std::pair(locators.index(), locators.current());
    }
    return std::nullopt;
}

// What the reference scan leaves for the additional-asset pass.
struct ScanResult {
    std::uint32_t new_body_size = 0;
    std::optional<std::uint32_t> old_cdrm_offset; // set only when a locator was rewritten
};

void say_too_small(Patch& patch, std::uint32_t drm_offset, std::int64_t position) {
    patch.plan.say_formatted(" The asset file of %d bytes is smaller than the section's drm_offset "
                             "%d at file offset %d; this section was left unchanged\n",
                             static_cast<int>(patch.new_asset_file_size),
                             static_cast<int>(drm_offset), static_cast<int>(position));
    patch.result.asset_too_small =
        ReferenceResult::TooSmall{drm_offset, static_cast<std::uint32_t>(position)};
}

// Ends at the first DRM whose record matches, even when the asset proves too small, so at most one
// section is patched here. With find_additional, a DRM is noted in memory before the tests on its
// section count drop it, since one with another count can still hold the old offset.
ScanResult reference_scan(Patch& patch, ScanMemory& memory) {
    ScanResult result;
    FileTableWalk table(patch.original, patch.file_count);
    TigerFileEntry entry;
    patch.progress.walk("Scanning the archive");
    while (table.next(entry)) {
        const std::size_t i = table.index();
        const std::int64_t drm = entry.offset;
        patch.progress.at(table.index() + 1);
        patch.ahead.at(table.index());
        const std::optional<DrmHeader> header = drm_at(patch.archive, drm);
        if (!header) {
            memory.not_a_drm(i);
            continue;
        }
        if (patch.find_additional) {
            memory.drm(i, drm, *header, patch.archive);
        }
        // With an asset of 0 bytes no entry gets past this test, so the walk plans nothing.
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
        // Has to come before the subtraction below, which is unsigned and would wrap. For a file
        // of 5000 bytes, a drm_offset of 96 gives a body of 4904, and one of 5000 passes with a
        // body of 0.
        if (record->drm_offset > patch.new_asset_file_size) {
            say_too_small(patch, record->drm_offset, record_position);
            // old_cdrm_offset is still empty, so the additional-asset pass ends right after its
            // opening line.
            return result;
        }
        result.new_body_size = patch.new_asset_file_size - record->drm_offset;
        patch.plan.say_formatted(
            " Asset found in first section table: drm_offset %d, new_asset_file_size %d, "
            "asset_body_size %d\n",
            static_cast<int>(record->drm_offset), static_cast<int>(patch.new_asset_file_size),
            static_cast<int>(result.new_body_size));
        patch.plan.say_formatted(" File offset: %d, Changing asset body size from %d --> %d\n",
                                 static_cast<int>(record_position),
                                 static_cast<int>(record->asset_body_size),
                                 static_cast<int>(result.new_body_size));
        patch.plan.rewrite_body_size({static_cast<std::uint32_t>(record_position),
                                      record->asset_body_size, result.new_body_size});

        const std::int64_t locator_position =
            second_table_record_position(drm, *header, patch.section_index);
        const std::optional<SectionLocator> locator =
            read_section_locator_at(patch.archive, locator_position);
        // The second table has to name the same section. If it does not, only the body size is
        // planned and old_cdrm_offset stays empty, so no additional assets are sought.
        if (locator && matches(*locator, patch.identity)) {
            patch.plan.say_formatted(
                "Asset hash found in 2nd section table at DRM %d, Section %d, Entry offset %d!\n",
                static_cast<int>(i), static_cast<int>(patch.section_index + 1),
                static_cast<int>(locator_position));
            const std::int64_t archive_position = archive_field_position(locator_position);
            const LocatorTarget& target = patch.plan.target();
            const std::uint32_t values[] = {target.archive_value, target.new_cdrm_offset,
                                            target.new_cdrm_size};
            // The three fields lie 4 bytes apart: with archive_position 1000 the lines name 1000,
            // 1004 and 1008.
            for (int field = 0; field < 3; ++field) {
                patch.plan.say_formatted("--Writing %d at offset %d\n",
                                         static_cast<int>(values[field]),
                                         static_cast<int>(archive_position + 4 * field));
            }
            patch.plan.rewrite_locator({static_cast<std::uint32_t>(archive_position),
                                        locator->archive, locator->cdrm_offset,
                                        locator->cdrm_size});
            // Taken from the copy read before the rewrite; a read through the plan would now give
            // the new offset.
            result.old_cdrm_offset = locator->cdrm_offset;
        }
        return result;
    }
    // Reached only when no record matched. The loop ends alike at the table's end and on a failed
    // read, and failed tells the two apart.
    if (table.failed()) {
        patch.result.table = FileTableStatus::table_unreadable;
    }
    return result;
}

// Points record r of the DRM at `drm` at the new block, and gives its section
// the scan's body size.
void retarget(Patch& patch, const ScanResult& scan, std::uint32_t j, std::int64_t drm,
              const DrmHeader& header, std::uint32_t r, const SectionLocator& locator) {
    const std::int64_t locator_position = second_table_record_position(drm, header, r);
    // r counts from 0 and the announced section number from 1.
    patch.plan.retarget_locator(
        {static_cast<std::uint32_t>(archive_field_position(locator_position)), locator.archive,
         locator.cdrm_offset, locator.cdrm_size},
        {*scan.old_cdrm_offset, j, patch.file_count, r + 1});
    // A section has the same index in both tables, so r also picks its body-size record.
    const std::int64_t record_position = first_table_record_position(drm, r);
    const std::optional<SectionHeader> record =
        read_section_header_at(patch.archive, record_position);
    if (record) {
        patch.plan.rewrite_body_size({static_cast<std::uint32_t>(record_position),
                                      record->asset_body_size, scan.new_body_size},
                                     Voice::retarget);
    }
}

void additional_asset_pass(Patch& patch, const ScanResult& scan, const ScanMemory& memory) {
    patch.plan.say(" Looking for additional assets...\n");
    // Without a rewritten locator there is no old offset to search for.
    if (!scan.old_cdrm_offset) {
        return;
    }
    FileTableWalk table(patch.original, patch.file_count);
    TigerFileEntry entry;
    patch.progress.walk("Looking for additional assets");
    // plan_goes_through refuses an overflowed plan, so walking on would be wasted.
    while (!patch.plan.overflowed() && table.next(entry)) {
        const std::uint32_t j = table.index();
        const std::int64_t drm = entry.offset;
        patch.progress.at(j + 1);
        // The plan is asked again for each entry, because retargets made earlier in this walk may
        // have touched bytes the scan saw.
        if (patch.skip_ruled_out && memory.rules_out(j, drm, *scan.old_cdrm_offset, patch.plan)) {
            continue;
        }
        patch.ahead.at(j);
        const std::optional<DrmHeader> header = drm_at(patch.archive, drm);
        if (!header || patch.new_asset_file_size == 0 || header->section_count == 0) {
            continue;
        }
        // At most one locator per DRM is retargeted, the first that holds the old offset; the walk
        // then moves to the next entry.
        const auto found = find_locator(patch.archive, drm, *header, *scan.old_cdrm_offset);
        if (found) {
            retarget(patch, scan, j, drm, *header, found->first, found->second);
        }
    }
    // Rewrites planned before the failure stay in the plan, but this status makes
    // plan_goes_through answer false.
    if (table.failed()) {
        patch.result.table = FileTableStatus::table_unreadable;
    }
}

} // namespace

// An overflowed plan is refused although it holds rewrites, because at least one that was asked
// for is absent from it. An empty one is refused because it would change no DRM field.
bool plan_goes_through(const ReferenceResult& found, const PatchPlan& plan) {
    return found.table == FileTableStatus::ok && !plan.overflowed() && !plan.empty();
}

ReferenceResult patch_cdrm_references(const PlannedArchive& archive, PatchPlan& plan,
                                      const ReferenceRequest& request) {
    ReferenceResult result;
    // Read from the archive without the append and the plan, as are the table walks later.
    const FileTable table = read_file_table(archive.before());
    if (table.status != FileTableStatus::ok) {
        plan.say_formatted("Cannot read the archive's file table: %s; no DRM field was changed\n",
                           file_table_problem(table.status));
        result.table = table.status;
        return result;
    }
    ScanProgress progress(table.header.file_count);
    TableReadAhead ahead(archive.before(), table.header.file_count, PlannedArchive::window_size,
                         request.find_additional);
    Patch patch{archive,
                archive.before(),
                table.header.file_count,
                SectionIdentity::from_locator_word(request.locator_word),
                request.new_asset_file_size,
                static_cast<std::uint32_t>(request.section_number - 1),
                request.source_section_count,
                request.find_additional,
                request.skip_ruled_out,
                plan,
                result,
                ahead,
                progress};

    // A completed replay takes the place of both passes; after any other outcome the full scan
    // runs.
    if (file_exists(request.asset_log_path)) {
        const ReplayOutcome outcome =
            replay_asset_log(archive, plan, request.asset_log_path, patch.identity,
                             request.new_asset_file_size, result);
        if (outcome == ReplayOutcome::completed) {
            result.asset_log_replayed = true;
            return result;
        }
    }
    // The scan fills memory and finds the old offset, and the additional-asset pass needs both, so
    // this order is fixed.
    ScanMemory memory(patch.file_count);
    const ScanResult scan = reference_scan(patch, memory);
    if (request.find_additional) {
        additional_asset_pass(patch, scan, memory);
    }
    return result;
}

} // namespace cdrm
