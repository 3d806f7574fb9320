/*
 * Compares a planned patch with what the archive already holds, and stops it when it would only
 * append a second copy of a block that is in use. The plan's old and new values give one candidate
 * offset, the bytes there are compared with the new block, and the logs are then searched for the
 * patch that appended it. A check that fails, or cannot be made because a read failed, lets the
 * patch go on.
 */
#include "inject/repeated_patch.h"

#include "patchlog/log_folder.h"
#include "patchlog/patch_log.h"
#include "platform/ascii.h"
#include "support/paths.h"
#include "support/suggested_commands.h"
#include "support/text.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace cdrm {
namespace {

bool same_bytes(const ByteSource& archive, std::int64_t at, const ByteSource& block) {
    const std::int64_t size = block.size();
    // Subtracting the size, rather than adding it to `at`, keeps the test clear of overflow. With
    // an archive of 1000 bytes and a block of 300, 700 is the last offset that passes; a block
    // longer than the archive makes the bound negative, so even offset 0 fails.
    if (at < 0 || at > archive.size() - size) {
        return false;
    }
    // Reading in pieces keeps memory use the same for a block of any size: 100000 bytes take two
    // rounds, of 65536 and 34464.
    constexpr std::size_t piece = 1 << 16;
    std::vector<unsigned char> ours(piece);
    std::vector<unsigned char> theirs(piece);
    for (std::int64_t done = 0; done < size;) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::int64_t>(piece, size - done));
        if (!archive.read(at + done, theirs.data(), count) ||
            !block.read(done, ours.data(), count) ||
            !std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(count),
                        theirs.begin())) {
            return false;
        }
        done += static_cast<std::int64_t>(count);
    }
    return true;
}

// The one block every locator of the plan points at now, when each field the
// plan rewrites holds its new value but for the block's place.
std::optional<std::uint32_t> block_in_place(const PatchPlan& plan) {
    std::optional<std::uint32_t> offset;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlannedRewrite rewrite = plan.rewrite(i);
        if (!rewrite.is_locator) {
            if (rewrite.size.old_value != rewrite.size.new_value) {
                return std::nullopt;
            }
            continue;
        }
        const LocatorRecord& locator = rewrite.locator;
        // The new offset is left out of the test, since the append gives the block a new place
        // each time. Locators that now point at different offsets, say 0x1000 and 0x2000, end the
        // search, as there is no single block to compare.
        if (locator.old_archive != rewrite.archive_value ||
            locator.old_cdrm_size != locator.new_cdrm_size ||
            (offset && *offset != locator.old_cdrm_offset)) {
            return std::nullopt;
        }
        offset = locator.old_cdrm_offset;
    }
    // Still empty when the plan rewrites body sizes alone, or nothing.
    return offset;
}

// The newest log in `tools` that appended this archive's block at `offset`.
std::optional<std::string> log_that_appended(const std::string& tools,
                                             const std::string& archive_name, std::uint32_t offset,
                                             std::uint32_t size) {
    const platform::Result<LogFolder> folder = list_log_folder(tools);
    if (!folder.ok()) {
        return std::nullopt;
    }
    // Going from the back finds the newest log first only while `indexes` is in ascending order.
    for (auto index = folder.value->indexes.rbegin(); index != folder.value->indexes.rend();
         ++index) {
        const std::string path = join_path(tools, patch_log_name(*index));
        const platform::Result<ReadableFile> text = open_for_reading(path);
        if (!text.ok()) {
            // One log that cannot be opened does not hide an older one that matches.
            continue;
        }
        const LogSummary log = summarize_patch_log(*text.value);
        if (log.ok() && platform::ascii_iequals(log.header.archive_name, archive_name) &&
            log.block_offset == offset && log.block_size == size) {
            return path;
        }
    }
    return std::nullopt;
}

} // namespace

Outcome refuse_repeated_patch(const PatchArguments& arguments, const DriverProduct& driver,
                              const ByteSource& archive, const ByteSource& block,
                              const PatchPlan& plan) {
    const std::optional<std::uint32_t> offset = block_in_place(plan);
    // The offset must be tested first, as it is empty when the plan would change some field.
    if (!offset || !same_bytes(archive, *offset, block)) {
        return Outcome::success();
    }
    const std::optional<std::string> log =
        log_that_appended(tools_folder_of(arguments.tiger_file_dir), driver.archive_base_name,
                          *offset, static_cast<std::uint32_t>(block.size()));
    // Without a log there is no undo command to offer, so the patch goes on.
    if (!log) {
        return Outcome::success();
    }
    const std::string undo = typed_in_this_folder(
        arguments.tiger_file_dir, undo_arguments(arguments.tiger_file_dir, file_name_of(*log)));
    return Outcome::stop(formatted(
        "Cannot patch %s: %s made this same patch, and section %d of %s points at that very "
        "block (at %08x), so the patch would change nothing but the archive's size; nothing was "
        "changed\nThe patch is in place: there is nothing to do. To take it out, type in this "
        "folder: %s\n",
        arguments.archive_path.c_str(), log->c_str(), static_cast<int>(driver.section_number),
        arguments.drm_file_path.c_str(), static_cast<unsigned>(*offset), undo.c_str()));
}

} // namespace cdrm
