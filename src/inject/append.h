// The last stage of patch mode: the compressed block goes to the end of the
// archive behind a patch log that records the archive's old size, and the
// reference patcher then points the DRMs at it.
#pragma once

#include "inject/patch_state.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace cdrm {

/// `tiger_file_dir` + "/Tools/" + the name of the first log index whose file
/// does not exist.
std::string choose_patch_log_path(const std::string& tiger_file_dir);

struct AppendResult {
    std::int64_t original_size = 0; ///< A: the archive's size before
    std::int64_t cdrm_offset = 0;   ///< O: where the block starts, a multiple of 2048
    std::int64_t patched_size = 0;  ///< B: the archive's size after the trailing fill
    bool complete = false;          ///< false when a write failed or the block came up short
};

/// Writes the alignment fill, the `block_size` bytes of `block` from its current
/// position and the trailing fill at the end of `archive`, each fill with one
/// write, and prints the two append lines. On failure `patched_size` is the
/// archive's size as far as it got.
AppendResult append_cdrm_block(std::FILE* archive, std::FILE* block, std::int64_t block_size);

/// Runs the stage on what the earlier stages left in `state`.
void run_append_stage(PatchState& state);

} // namespace cdrm
