#include "inject/append.h"

#include "formats/little_endian.h"
#include "inject/archive_number.h"
#include "inject/patch_driver.h"
#include "inject/patch_log_file.h"
#include "inject/patch_receipt.h"
#include "inject/planned_archive.h"
#include "inject/reference_patcher.h"
#include "inject/repeated_patch.h"
#include "patchlog/log_format.h"
#include "support/console.h"
#include "support/copy_bytes.h"
#include "support/paths.h"
#include "support/suggested_commands.h"
#include "support/text.h"

#include <future>
#include <vector>

namespace cdrm {
namespace {

// A fill is never longer than the trailing one after a block one byte past a
// boundary. The zeros are never written, so they cost no memory.
unsigned char zeros[block_alignment + trailing_fill_extra];

platform::Status write_zeros(platform::File& file, std::int64_t position, std::int64_t count) {
    if (count == 0) {
        return {};
    }
    if (count > static_cast<std::int64_t>(sizeof zeros)) {
        return platform::Status::failure(platform::Problem::other, "a fill longer than any layout");
    }
    return file.write_all(position, zeros, static_cast<std::size_t>(count));
}

// A tr2pcd asset stores a name at offset 28; it is shown and used for nothing else.
void show_tr2pcd_name(const platform::File& asset) {
    char name[257] = {};
    const platform::Result<std::size_t> got = asset.read_some(28, name, 256);
    name[got.ok() ? *got.value : 0] = '\0';
    say("Name from file: %s\n", name);
}

std::string unreadable_table(const std::string& archive_path, FileTableStatus status) {
    return formatted("Cannot patch %s: %s; nothing was changed\nGive the game's own archive; "
                     "when it is damaged, the game's repair brings it back\n",
                     archive_path.c_str(), file_table_problem(status));
}

// Checks made before anything is written: the archive's own file table must be
// readable (else the appended block could be taken for part of it), and every
// position must stay addressable with 31 bits.
Outcome archive_may_grow(const std::string& archive_path, const ByteSource& archive,
                         const FileTable& table, std::int64_t block_size) {
    if (table.status != FileTableStatus::ok) {
        return Outcome::stop(unreadable_table(archive_path, table.status));
    }
    const std::int64_t planned_size = size_after_append(archive.size(), block_size);
    if (planned_size >= archive_size_limit) {
        return Outcome::stop(formatted(
            "Cannot patch %s: with the compressed block of %lld bytes it would grow to %lld "
            "bytes, and archives must stay below 2147483648 bytes; nothing was changed\nUse a "
            "smaller block, or patch another archive\n",
            archive_path.c_str(), static_cast<long long>(block_size),
            static_cast<long long>(planned_size)));
    }
    return Outcome::success();
}

// What to do once a failed append was taken back.
const char* const free_space = "Free some space on the archive's drive (or close the program "
                               "that holds the archive), and patch again\n";

// The undo of the patch whose log is `log_path`, as typed where the patch ran.
std::string undo_line(const PatchArguments& arguments, const std::string& log_path) {
    return "To undo it, type in this folder: " +
           typed_in_this_folder(arguments.tiger_file_dir,
                                undo_arguments(arguments.tiger_file_dir, file_name_of(log_path))) +
           "\n";
}

// After a failed append nothing has been rewritten yet: the archive is cut back
// and the log, which this run made, removed, so the run changed nothing.
Outcome take_back_append(platform::File& archive, const PatchArguments& arguments,
                         const std::string& log_path, const AppendLayout& layout,
                         const platform::Status& failure) {
    const std::string& archive_path = arguments.archive_path;
    const std::string what = formatted("Cannot append the compressed block to %s (%s)",
                                       archive_path.c_str(), failure.reason().c_str());
    platform::Status cut = archive.set_length(layout.original_size);
    if (cut.ok()) {
        cut = archive.sync();
    }
    if (!cut.ok()) {
        return Outcome::stop_after_change(
            what +
            formatted("; patch mode ends here, and the archive's bytes before offset %d "
                      "are unchanged. Run the reversal to cut it back: %s records its "
                      "size\n",
                      static_cast<int>(layout.original_size), log_path.c_str()) +
            undo_line(arguments, log_path));
    }
    const platform::Status removed = platform::remove_file(log_path);
    if (removed.ok()) {
        // Without its log the receipt is a leftover, which the next run removes.
        (void)platform::remove_file(receipt_name(log_path));
    }
    if (!removed.ok()) {
        // The archive is as it was, so the log holds nothing left to undo.
        return Outcome::stop_after_change(
            what + formatted("; the archive was cut back to its %lld bytes, so it is as it was, "
                             "but %s could not be removed (%s); the next reversal will delete "
                             "it\n%s",
                             static_cast<long long>(layout.original_size), log_path.c_str(),
                             removed.reason().c_str(), free_space));
    }
    return Outcome::stop(
        what + formatted("; the archive was cut back to its %lld bytes and %s removed, so "
                         "nothing was changed\n%s",
                         static_cast<long long>(layout.original_size), log_path.c_str(),
                         free_space));
}

// Says why a plan cannot be carried out: the file table could not be read
// whole, it holds more rewrites than a plan may, or it holds none, so that the
// block would be appended with nothing pointing at it.
Outcome plan_is_usable(const PatchArguments& arguments, const DriverProduct& driver,
                       const PreparedBlock& block, const ReferenceRequest& request,
                       const ReferenceResult& found, const PatchPlan& plan) {
    if (plan_goes_through(found, plan)) {
        return Outcome::success();
    }
    const char* archive = arguments.archive_path.c_str();
    if (found.table != FileTableStatus::ok) {
        return Outcome::stop(unreadable_table(arguments.archive_path, found.table));
    }
    if (plan.overflowed()) {
        return Outcome::stop(formatted(
            "Cannot patch %s: it would rewrite more than %llu groups of table fields, more than "
            "one patch can hold; nothing was changed\nCheck the section, and the asset log "
            "beside the asset if there is one\n",
            archive, static_cast<unsigned long long>(PatchPlan::max_rewrites)));
    }
    const char* nothing = "so nothing would point at the block; nothing was changed\n";
    if (request.new_asset_file_size == 0) {
        return Outcome::stop(formatted("Cannot patch %s: the asset %s is empty, so no table "
                                       "entry would be rewritten and %sGive the asset itself, "
                                       "and run again\n",
                                       archive, block.asset_file_path.c_str(), nothing));
    }
    if (found.asset_log_replayed) {
        return Outcome::stop(formatted("Cannot patch %s: the asset log %s holds no record after "
                                       "its first line, %sRemove the asset log, or give one that "
                                       "holds a patch's records, and run again\n",
                                       archive, driver.asset_log_path.c_str(), nothing));
    }
    if (found.asset_too_small) {
        return Outcome::stop(formatted(
            "Cannot patch %s: the asset %s of %u bytes is smaller than the drm_offset %u of the "
            "section's record at file offset %u, so that section was left unchanged and %sCheck "
            "that the asset is the one for this section, and run again\n",
            archive, block.asset_file_path.c_str(), unsigned{request.new_asset_file_size},
            unsigned{found.asset_too_small->drm_offset}, unsigned{found.asset_too_small->position},
            nothing));
    }
    return Outcome::stop(formatted("Cannot patch %s: no table entry of the archive refers to "
                                   "section %d of %s, %sCheck the section number, the source DRM "
                                   "and the archive: the source DRM must describe a section that "
                                   "DRMs in this archive hold\n",
                                   archive, static_cast<int>(driver.section_number),
                                   arguments.drm_file_path.c_str(), nothing));
}

// The last line of a patch that went through: what the archive holds now, and
// how to take it out again from where the patch was run.
std::string patch_made(const PatchArguments& arguments, const DriverProduct& driver,
                       const std::string& log_path) {
    const std::string undo = typed_in_this_folder(
        arguments.tiger_file_dir, undo_arguments(arguments.tiger_file_dir, file_name_of(log_path)));
    return formatted("Done: %s now holds section %d of %s; to undo it, type in this folder: %s\n",
                     arguments.archive_path.c_str(), static_cast<int>(driver.section_number),
                     arguments.drm_file_path.c_str(), undo.c_str());
}

// Writes the log's text in pieces of bounded size; a small log goes in one write.
platform::Status write_log(platform::File& file, const PatchProposal& proposal) {
    constexpr std::size_t buffer_size = 1 << 16;
    platform::Status status;
    std::string buffer;
    std::int64_t at = 0;
    const auto write_buffer = [&] {
        status = file.write_all(at, buffer.data(), buffer.size());
        at += static_cast<std::int64_t>(buffer.size());
        buffer.clear();
        return status.ok();
    };
    const bool whole =
        proposal.write_log_text(platform::text_line_break(), [&](std::string_view text) {
            buffer += text;
            return buffer.size() < buffer_size || write_buffer();
        });
    if (whole && !buffer.empty()) {
        (void)write_buffer();
    }
    return status;
}

// Makes the planned rewrites; the log that records them is on disk already.
Outcome apply_rewrites(platform::File& archive, const PatchPlan& plan) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlannedRewrite rewrite = plan.rewrite(i);
        unsigned char bytes[12];
        std::size_t count = 4;
        std::uint32_t position = rewrite.size.position;
        if (rewrite.is_locator) {
            position = rewrite.locator.position;
            store_u32(bytes, rewrite.archive_value);
            store_u32(bytes + 4, rewrite.locator.new_cdrm_offset);
            store_u32(bytes + 8, rewrite.locator.new_cdrm_size);
            count = 12;
        } else {
            store_u32(bytes, rewrite.size.new_value);
        }
        const platform::Status written = archive.write_all(position, bytes, count);
        if (!written.ok()) {
            return Outcome::stop_after_change(
                formatted("Cannot write to the archive at offset %d (%s); "
                          "patching stops here\nThe archive was changed, and the patch log "
                          "holds every value it had before. ",
                          static_cast<int>(position), written.reason().c_str()));
        }
    }
    const platform::Status synced = archive.sync();
    if (!synced.ok()) {
        return Outcome::stop_after_change(
            formatted("Cannot put the archive's changes on disk (%s); run the "
                      "reversal to undo what may have reached it\n",
                      synced.reason().c_str()));
    }
    return Outcome::success();
}

// The hash of `bytes` on a thread of its own; on the caller's thread, when no
// thread can be started, once the future is asked for its value.
std::future<std::optional<std::string>> hash_in_background(const ByteSource& bytes) {
    const auto hash = [&bytes] { return hash_of(bytes, 0, bytes.size()); };
    try {
        return std::async(std::launch::async, hash);
    } catch (...) {
        return std::async(std::launch::deferred, hash);
    }
}

} // namespace

std::int64_t PatchProposal::log_size(std::string_view line_break) const {
    return static_cast<std::int64_t>(log_header.size()) + plan.log_records_size(line_break);
}

bool PatchProposal::write_log_text(std::string_view line_break, const TextSink& sink) const {
    return sink(log_header) && plan.write_log_records(line_break, sink);
}

platform::Status append_cdrm_block(platform::File& archive, const platform::File& block,
                                   const AppendLayout& layout) {
    platform::Status status =
        write_zeros(archive, layout.original_size, layout.cdrm_offset - layout.original_size);
    say("-Append cdrm to file offset %d\n", static_cast<int>(layout.cdrm_offset));
    say("-Adjusted offset for section entry: %d, CDRM size: %d\n",
        static_cast<int>(layout.cdrm_offset), static_cast<int>(layout.block_size));
    if (status.ok()) {
        status = copy_bytes(block, 0, archive, layout.cdrm_offset, layout.block_size);
    }
    const std::int64_t block_end = layout.cdrm_offset + layout.block_size;
    if (status.ok()) {
        status = write_zeros(archive, block_end, layout.patched_size - block_end);
    }
    return status;
}

Staged<PatchProposal> propose_patch(const PatchArguments& arguments, const DriverProduct& driver,
                                    const PreparedBlock& block, bool hash_block) {
    using Proposal = Staged<PatchProposal>;
    const std::string& archive_path = arguments.archive_path;
    say_text(block.compressed_block_path);
    say_text("\n");

    platform::Result<platform::File> block_file =
        platform::open_regular(block.compressed_block_path, platform::Access::read);
    if (!block_file.ok()) {
        const char* path = block.compressed_block_path.c_str();
        return Proposal::stopped(
            block_file.status.problem() == platform::Problem::not_regular
                ? not_a_regular_file(block.compressed_block_path, block_file.status)
                : formatted("Cannot open compressed DRM %s\n%s: %s; nothing was changed\nCheck "
                            "the compressed block, the fifth argument, and run again\n",
                            path, path, block_file.status.reason().c_str()));
    }
    if (!driver.archive) {
        return Proposal::stopped(cannot_open_archive(archive_path, driver.archive_problem));
    }
    const platform::File& archive = *driver.archive;

    // Each file is measured once; everything after works from these sizes.
    const platform::Result<std::int64_t> archive_size = archive.size();
    const platform::Result<std::int64_t> block_size = block_file.value->size();
    const platform::Result<std::int64_t> asset_size = block.asset.size();
    if (!archive_size.ok() || !block_size.ok() || !asset_size.ok()) {
        return Proposal::stopped(
            formatted("Cannot measure %s, %s or %s; nothing was changed\nCheck that these files "
                      "can be read, and run again\n",
                      archive_path.c_str(), block.compressed_block_path.c_str(),
                      block.asset_file_path.c_str()));
    }
    const FileBytes archive_bytes(archive, *archive_size.value);
    const FileTable table = read_file_table(archive_bytes);
    Outcome may_grow = archive_may_grow(archive_path, archive_bytes, table, *block_size.value);
    if (!may_grow.ok()) {
        return {std::move(may_grow), {}};
    }
    if (*asset_size.value > 0xFFFFFFFFll) {
        return Proposal::stopped(formatted("Cannot patch with the asset %s: its %lld bytes are "
                                           "more than a section's size can say; nothing was "
                                           "changed\nGive a smaller asset\n",
                                           block.asset_file_path.c_str(),
                                           static_cast<long long>(*asset_size.value)));
    }

    // A large block is read whole for its hash while the plan is made from
    // the archive: a second reader of the same open file. Every return below
    // waits for it, as the future's end does. A small one is hashed later on
    // this thread, as a second thread would slow every read of the walk.
    const FileBytes block_bytes(*block_file.value, *block_size.value);
    std::future<std::optional<std::string>> block_hash;
    constexpr std::int64_t worth_a_thread = std::int64_t{8} << 20;
    if (hash_block && *block_size.value >= worth_a_thread) {
        block_hash = hash_in_background(block_bytes);
    }

    PatchProposal proposal;
    proposal.layout = append_layout(*archive_size.value, *block_size.value);
    proposal.plan = PatchPlan({archive_value_for(archive_number()),
                               static_cast<std::uint32_t>(proposal.layout.cdrm_offset),
                               static_cast<std::uint32_t>(proposal.layout.block_size)});
    const PlannedArchive planned(archive_bytes, block_bytes, proposal.layout, proposal.plan);
    ReferenceRequest request;
    request.locator_word = driver.locator_word;
    request.new_asset_file_size = static_cast<std::uint32_t>(*asset_size.value);
    request.section_number = driver.section_number;
    request.find_additional = driver.find_additional;
    request.source_section_count = driver.source_section_count;
    request.asset_log_path = driver.asset_log_path;
    const ReferenceResult found = patch_cdrm_references(planned, proposal.plan, request);
    Outcome usable = plan_is_usable(arguments, driver, block, request, found, proposal.plan);
    if (usable.ok()) {
        usable =
            refuse_repeated_patch(arguments, driver, archive_bytes, block_bytes, proposal.plan);
    }
    if (!usable.ok()) {
        return {std::move(usable), {}};
    }

    proposal.log_header = log_header_text(
        {static_cast<std::uint32_t>(proposal.layout.original_size),
         static_cast<std::uint32_t>(proposal.layout.patched_size), driver.archive_base_name});
    if (block_hash.valid()) {
        proposal.block_hash = block_hash.get();
    }
    proposal.block_file = std::move(*block_file.value);
    return Proposal::done(std::move(proposal));
}

Outcome run_append_stage(const PatchArguments& arguments, DriverProduct& driver,
                         PreparedBlock& block) {
    // Every rewrite is planned, and logged, before the first byte changes.
    Staged<PatchProposal> proposed = propose_patch(arguments, driver, block, true);
    if (!proposed.ok()) {
        return std::move(proposed.outcome);
    }
    PatchProposal& proposal = *proposed.value;
    platform::File& archive = *driver.archive;
    const std::string& archive_path = arguments.archive_path;

    const std::optional<Receipt> receipt = receipt_for(arguments, driver, block, proposal);
    if (!receipt) {
        return Outcome::stop(formatted("Cannot read the compressed block %s to the end; nothing "
                                       "was changed\nRun again once nothing writes to the block\n",
                                       block.compressed_block_path.c_str()));
    }
    Staged<std::string> log = create_patch_log(
        arguments.tiger_file_dir,
        driver.tools ? *driver.tools : judge_tools(arguments.tiger_file_dir),
        [&](platform::File& file) { return write_log(file, proposal); }, receipt_text(*receipt));
    if (!log.ok()) {
        return std::move(log.outcome);
    }
    const std::string& log_path = *log.value;
    say_text("\nLog file ");
    say_text(log_path);
    say_text(" was created\n\n\n");

    if (extension_of(arguments.asset_file_path) == "tr2pcd") {
        show_tr2pcd_name(block.asset);
    }
    const platform::Status appended =
        append_cdrm_block(archive, proposal.block_file, proposal.layout);
    if (!appended.ok()) {
        return take_back_append(archive, arguments, log_path, proposal.layout, appended);
    }
    proposal.block_file.close();
    const std::string work_copy_left = block.work_copy.remove();

    say(" Patching all CDRM reference in file: %s\n", archive_path.c_str());
    // Some of the planners' lines end without a line break.
    bool line_ended = true;
    (void)proposal.plan.write_console([&line_ended](std::string_view text) {
        say_text(text);
        line_ended = text.empty() ? line_ended : text.back() == '\n';
        return true;
    });
    const Outcome applied = apply_rewrites(archive, proposal.plan);
    if (!applied.ok()) {
        return Outcome::stop_after_change(applied.message() + undo_line(arguments, log_path) +
                                          work_copy_left);
    }
    say_text(line_ended || !work_copy_left.empty() ? "" : "\n");
    say_text(work_copy_left); // the patch is whole; the note only tells
    say_text(patch_made(arguments, driver, log_path));
    return Outcome::success();
}

} // namespace cdrm
