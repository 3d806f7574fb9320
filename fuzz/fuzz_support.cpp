#include "fuzz_support.h"

#include "formats/byte_source.h"
#include "formats/little_endian.h"
#include "formats/tiger.h"
#include "inject/planned_archive.h"
#include "patchlog/log_format.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace cdrm::fuzz {

void silence_output() {
    static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)done;
}

std::string scratch_path(const std::string& name) {
    static const std::string tag = std::to_string(std::random_device{}());
    return (std::filesystem::temp_directory_path() / ("cdrm_fuzz_" + tag + "_" + name)).string();
}

[[nodiscard]] bool write_input(const std::string& path, const std::uint8_t* data,
                               std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

Patched patch_in_memory(const Bytes& original, const Bytes& block, ReferenceRequest request) {
    const AppendLayout layout = append_layout(static_cast<std::int64_t>(original.size()),
                                              static_cast<std::int64_t>(block.size()));
    request.new_cdrm_offset = static_cast<std::uint32_t>(layout.cdrm_offset);
    request.new_cdrm_size = static_cast<std::uint32_t>(layout.block_size);
    PatchPlan plan;
    const MemoryBytes archive_bytes(original.data(), original.size());
    const MemoryBytes block_bytes(block.data(), block.size());
    const PlannedArchive planned(archive_bytes, block_bytes, layout, plan);
    patch_cdrm_references(planned, plan, request);

    Patched patched;
    patched.log = log_header_text({static_cast<std::uint32_t>(layout.original_size),
                                   static_cast<std::uint32_t>(layout.patched_size),
                                   "bigfile.update2.000.000.tiger"}) +
                  plan.log_records_text("\n");
    patched.archive = original;
    patched.archive.resize(static_cast<std::size_t>(layout.patched_size), 0);
    std::copy(block.begin(), block.end(),
              patched.archive.begin() + static_cast<std::ptrdiff_t>(layout.cdrm_offset));
    for (const auto& [position, value] : plan.planned_bytes()) {
        patched.archive[static_cast<std::size_t>(position)] = value;
    }
    // What was planned is what a read through the plan shows.
    Bytes seen(patched.archive.size());
    if (!planned.read(0, seen.data(), seen.size()) || seen != patched.archive) {
        std::abort();
    }
    return patched;
}

bool reverse_in_memory(const std::string& log, Bytes& archive) {
    const MemoryBytes log_bytes(reinterpret_cast<const unsigned char*>(log.data()), log.size());
    const PatchLog patch_log{&log_bytes, summarize_patch_log(log_bytes)};
    if (!patch_log.summary.ok()) {
        return false;
    }
    const MemoryBytes archive_bytes(archive.data(), archive.size());
    if (!needs_undo(judge_log(patch_log, archive_bytes).state)) {
        return false;
    }
    if (!for_each_restore(patch_log, [&](std::int64_t position, const std::string& bytes) {
            std::copy(bytes.begin(), bytes.end(),
                      archive.begin() + static_cast<std::ptrdiff_t>(position));
            return true;
        })) {
        return false;
    }
    archive.resize(patch_log.header().original_size);
    return true;
}

void check_undoable(const Bytes& original, const Patched& patched) {
    Bytes archive = patched.archive;
    if (!reverse_in_memory(patched.log, archive) || archive != original) {
        std::abort();
    }
    // Run again on the restored archive, it finds nothing left to do.
    const MemoryBytes log_bytes(reinterpret_cast<const unsigned char*>(patched.log.data()),
                                patched.log.size());
    const MemoryBytes archive_bytes(archive.data(), archive.size());
    const PatchLog patch_log{&log_bytes, summarize_patch_log(log_bytes)};
    if (judge_log(patch_log, archive_bytes).state != LogState::undone) {
        std::abort();
    }
}

} // namespace cdrm::fuzz
