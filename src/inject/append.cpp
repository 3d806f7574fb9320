#include "inject/append.h"

#include "formats/tiger.h"
#include "inject/reference_patcher.h"
#include "patchlog/log_format.h"
#include "platform/files.h"
#include "support/console.h"
#include "support/copy_bytes.h"
#include "support/paths.h"

#include <vector>

namespace cdrm {
namespace {

bool write_zeros(std::FILE* file, std::int64_t count) {
    if (count == 0) {
        return true;
    }
    const std::vector<unsigned char> zeros(static_cast<std::size_t>(count), 0);
    return write_all(file, zeros.data(), zeros.size());
}

// A tr2pcd asset stores a name at offset 28; it is shown and used for nothing else.
void show_tr2pcd_name(std::FILE* asset) {
    char name[257] = {};
    if (platform::seek_to(asset, 28)) {
        const std::size_t got = std::fread(name, 1, 256, asset);
        name[got] = '\0';
    }
    say("Name from file: %s\n", name);
}

// Checks made before anything is written: the archive's own file table must be
// readable (else the appended block could be taken for part of it), and every
// position must stay addressable with 31 bits.
bool archive_may_grow(const std::string& archive_path, std::FILE* archive,
                      std::int64_t archive_size, std::int64_t block_size) {
    const FileTable table = read_file_table(archive, archive_size);
    if (table.status != FileTableStatus::ok) {
        say("Cannot patch %s: %s; nothing was changed\n", archive_path.c_str(),
            file_table_problem(table.status));
        return false;
    }
    const std::int64_t planned_size = size_after_append(archive_size, block_size);
    if (planned_size >= archive_size_limit) {
        say("Cannot patch %s: with the compressed block of %lld bytes it would grow to %lld "
            "bytes, and archives must stay below 2147483648 bytes; nothing was changed\n",
            archive_path.c_str(), static_cast<long long>(block_size),
            static_cast<long long>(planned_size));
        return false;
    }
    return true;
}

} // namespace

std::string choose_patch_log_path(const std::string& tiger_file_dir) {
    for (int index = 0;; ++index) {
        std::string path = tiger_file_dir + "/Tools/" + patch_log_name(index);
        if (!file_exists(path)) {
            return path;
        }
    }
}

AppendResult append_cdrm_block(std::FILE* archive, std::FILE* block, std::int64_t block_size) {
    AppendResult result;
    result.original_size = size_of(archive);
    result.cdrm_offset = align_to_block(result.original_size);
    bool ok = write_zeros(archive, result.cdrm_offset - result.original_size);

    say("-Append cdrm to file offset %d\n", static_cast<int>(result.cdrm_offset));
    say("-Adjusted offset for section entry: %d, CDRM size: %d\n",
        static_cast<int>(result.cdrm_offset), static_cast<int>(block_size));

    ok = ok && copy_bytes(block, archive, static_cast<std::uint32_t>(block_size));
    const std::int64_t block_end = result.cdrm_offset + block_size;
    ok = ok && write_zeros(archive, align_to_block(block_end) - block_end + trailing_fill_extra);
    // On disk before the log's header line says the archive has grown.
    ok = platform::sync_to_disk(archive) && ok;

    result.patched_size =
        ok ? size_after_append(result.original_size, block_size) : size_of(archive);
    result.complete = ok && size_of(archive) == result.patched_size;
    return result;
}

void run_append_stage(PatchState& state) {
    const PatchArguments& arguments = state.arguments;
    say_text(state.compressed_block_path);
    say_text("\n");

    File block = open_file(state.compressed_block_path, "rb");
    if (!block) {
        say("Cannot open compressed DRM %s\n", state.compressed_block_path.c_str());
        return;
    }
    if (!state.archive) {
        say("Cannot open file %s\n", arguments.archive_path.c_str());
        return;
    }

    const std::int64_t archive_size = size_of(state.archive.get());
    const std::int64_t block_size = size_of(block.get());
    if (archive_size < 0 || block_size < 0) {
        say("Cannot measure %s or %s; nothing was changed\n", arguments.archive_path.c_str(),
            state.compressed_block_path.c_str());
        return;
    }
    if (!archive_may_grow(arguments.archive_path, state.archive.get(), archive_size, block_size)) {
        return;
    }

    const std::string log_path = choose_patch_log_path(arguments.tiger_file_dir);
    File patch_log = open_file(log_path, "wt");
    if (!patch_log) {
        say("\nLog file could not be created\n");
        return;
    }
    say_text("\nLog file ");
    say_text(log_path);
    say_text(" was created\n\n\n");

    const std::int64_t asset_size = size_of(state.asset.get());
    if (extension_of(arguments.asset_file_path) == "tr2pcd") {
        show_tr2pcd_name(state.asset.get());
    }
    platform::seek_to(block.get(), 0);

    const AppendResult append = append_cdrm_block(state.archive.get(), block.get(), block_size);
    // Closed before the header line is written: whatever the stream still held
    // is then in the file, so the size the header records is the file's own.
    block.reset();
    const bool closed = std::fclose(state.archive.release()) == 0;
    std::int64_t patched_size = append.patched_size;
    if (!append.complete || !closed) {
        File measure = open_file(arguments.archive_path, "rb");
        patched_size = measure ? size_of(measure.get()) : append.patched_size;
    }
    // Written even after a failed append, so that a reversal can cut the archive back.
    const bool header_written =
        write_log_header(patch_log.get(),
                         {static_cast<std::uint32_t>(append.original_size),
                          static_cast<std::uint32_t>(patched_size), state.archive_base_name}) &&
        platform::sync_to_disk(patch_log.get());
    if (!append.complete || !closed || !header_written) {
        say("Cannot append the compressed block to %s: %s; patch mode ends here, and the "
            "archive's bytes before offset %d are unchanged\n",
            arguments.archive_path.c_str(),
            header_written ? "writing the archive failed" : "the patch log could not be written",
            static_cast<int>(append.original_size));
        return;
    }

    if (state.block_is_work_copy) {
        platform::remove_file(state.compressed_block_path);
    }
    platform::remove_file(directory_of(state.asset_file_path) + "temp.bin");

    say(" Patching all CDRM reference in file: %s\n", arguments.archive_path.c_str());
    File archive = open_file(arguments.archive_path, "r+b");
    if (!archive) {
        say("Cannot open file %s\n", arguments.archive_path.c_str());
        return;
    }
    patch_cdrm_references(
        archive.get(), patch_log.get(), state.locator_word,
        static_cast<std::uint32_t>(append.cdrm_offset), static_cast<std::uint32_t>(block_size),
        static_cast<std::uint32_t>(asset_size), state.section_number, state.find_additional,
        state.source_section_count, std::string(state.asset_log_path));
    platform::sync_to_disk(archive.get());
    platform::sync_to_disk(patch_log.get());
}

} // namespace cdrm
