/*
 * Gathers what identifies one patch proposal: the arguments as given and with full paths, the size
 * and place of the appended block, and hashes of the block and of the log text. The block hash
 * comes first, as it is the one step that can leave the caller with no receipt; the other fields
 * then come from the proposal's layout and plan.
 */
#include "inject/patch_receipt.h"

#include "platform/files.h"
#include "support/paths.h"
#include "support/version.h"

namespace cdrm {

std::optional<Receipt> receipt_for(const PatchArguments& arguments, const DriverProduct& driver,
                                   const PreparedBlock& block, const PatchProposal& proposal) {
    const AppendLayout& layout = proposal.layout;
    // A hash the proposal already carries is reused and spares a read of the block.
    const std::optional<std::string> block_hash =
        proposal.block_hash
            ? proposal.block_hash
            : hash_of(FileBytes(proposal.block_file, layout.block_size), 0, layout.block_size);
    if (!block_hash) {
        return std::nullopt;
    }
    Receipt receipt;
    receipt.patch_id = new_patch_id();
    receipt.time = time_now();
    receipt.tool_version = tool_version;
    receipt.arguments = {arguments.tiger_file_dir,   arguments.drm_file_path,
                         arguments.section_no,       arguments.asset_file_path,
                         arguments.cdrm_file_path,   arguments.archive_path,
                         arguments.additional_assets};
    receipt.resolved = {platform::full_path(arguments.tiger_file_dir),
                        platform::full_path(arguments.drm_file_path),
                        arguments.section_no,
                        platform::full_path(arguments.asset_file_path),
                        platform::full_path(arguments.cdrm_file_path),
                        platform::full_path(arguments.archive_path),
                        arguments.additional_assets};
    receipt.asset = platform::full_path(block.asset_file_path);
    receipt.archive_name = driver.archive_base_name;
    receipt.original_size = static_cast<std::uint32_t>(layout.original_size);
    receipt.patched_size = static_cast<std::uint32_t>(layout.patched_size);
    receipt.block_offset = static_cast<std::uint32_t>(layout.cdrm_offset);
    receipt.block_size = static_cast<std::uint32_t>(layout.block_size);
    receipt.block_hash = *block_hash;
    receipt.records = proposal.plan.size();
    // Hashed piece by piece, so the text is never held whole here. The hash covers the text with
    // the platform's line break; another line break would give another hash.
    TextHasher log_text;
    (void)proposal.write_log_text(platform::text_line_break(), [&](std::string_view text) {
        log_text.add(text);
        return true;
    });
    receipt.log_hash = log_text.value();
    return receipt;
}

} // namespace cdrm
