#include "fuzz_support.h"

#include "formats/byte_source.h"
#include "formats/little_endian.h"
#include "formats/tiger.h"
#include "inject/planned_archive.h"
#include "patchlog/log_format.h"

#include <algorithm>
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

Patched patch_in_memory(const Bytes& original, const Bytes& block, const ReferenceRequest& request,
                        std::uint32_t archive_value) {
    const AppendLayout layout = append_layout(static_cast<std::int64_t>(original.size()),
                                              static_cast<std::int64_t>(block.size()));
    PatchPlan plan({archive_value, static_cast<std::uint32_t>(layout.cdrm_offset),
                    static_cast<std::uint32_t>(layout.block_size)});
    const MemoryBytes archive_bytes(original.data(), original.size());
    const MemoryBytes block_bytes(block.data(), block.size());
    const PlannedArchive planned(archive_bytes, block_bytes, layout, plan);
    const ReferenceResult found = patch_cdrm_references(planned, plan, request);
    Patched patched;
    if (!plan_goes_through(found, plan)) {
        patched.archive = original;
        patched.refused = true;
        return patched;
    }
    patched.log = log_header_text({static_cast<std::uint32_t>(layout.original_size),
                                   static_cast<std::uint32_t>(layout.patched_size),
                                   "bigfile.update2.000.000.tiger"});
    (void)plan.write_log_records("\n", [&](std::string_view text) {
        patched.log += text;
        return true;
    });
    patched.archive = original;
    patched.archive.resize(static_cast<std::size_t>(layout.patched_size), 0);
    std::copy(block.begin(), block.end(),
              patched.archive.begin() + static_cast<std::ptrdiff_t>(layout.cdrm_offset));
    // The rewrites in plan order, as patch mode makes them.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlannedRewrite rewrite = plan.rewrite(i);
        if (rewrite.is_locator) {
            const LocatorRecord& l = rewrite.locator;
            store_u32(patched.archive.data() + l.position, rewrite.archive_value);
            store_u32(patched.archive.data() + l.position + 4, l.new_cdrm_offset);
            store_u32(patched.archive.data() + l.position + 8, l.new_cdrm_size);
        } else {
            store_u32(patched.archive.data() + rewrite.size.position, rewrite.size.new_value);
        }
    }
    // What was planned is what a read through the plan shows, and what the
    // plan's window hands out without a copy is what a read gives there.
    const PlannedArchive whole(archive_bytes, block_bytes, layout, plan,
                               PlannedArchive::Reach::whole);
    Bytes seen(patched.archive.size());
    if (!whole.read(0, seen.data(), seen.size()) || seen != patched.archive) {
        std::abort();
    }
    for (std::size_t at = 0; at < patched.archive.size(); at += 61) {
        for (const std::size_t count : {std::size_t{32}, std::size_t{300}}) {
            const unsigned char* kept = planned.view(static_cast<std::int64_t>(at), count);
            if (kept != nullptr &&
                !std::equal(kept, kept + count,
                            patched.archive.begin() + static_cast<std::ptrdiff_t>(at))) {
                std::abort();
            }
        }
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
    if (patched.refused) {
        if (patched.archive != original || !patched.log.empty()) {
            std::abort();
        }
        return;
    }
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
