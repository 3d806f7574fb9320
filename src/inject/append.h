// The last stage of patch mode: the reference patcher plans every rewrite, the
// patch log records them and the archive's old size and reaches the disk, the
// compressed block goes to the end of the archive, and the rewrites are made.
#pragma once

#include "formats/tiger.h"
#include "inject/patch_inputs.h"
#include "inject/patch_plan.h"
#include "platform/files.h"
#include "support/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cdrm {

/// Writes the alignment fill, the block's bytes and the trailing fill at the
/// end of `archive` as `layout` places them, each fill with one write, and
/// prints the two append lines.
[[nodiscard]] platform::Status
append_cdrm_block(platform::File& archive, const platform::File& block, const AppendLayout& layout);

/// What the stage will do, worked out before anything is written.
struct PatchProposal {
    platform::File block_file;
    AppendLayout layout;
    PatchPlan plan;         ///< every rewrite, and what the reference patcher says
    std::string log_header; ///< the patch log's first line, without a line break
    /// The block's hash for the receipt, when it was asked for; empty when the
    /// block could not be read to its end.
    std::optional<std::string> block_hash;

    /// The patch log's whole size, with `line_break` between its lines.
    std::int64_t log_size(std::string_view line_break) const;

    /// The patch log's whole text, a piece at a time. False when the sink stopped.
    bool write_log_text(std::string_view line_break, const TextSink& sink) const;
};

/// The stage up to the point where it would write: prints the block path,
/// opens and measures the files, checks that the archive may grow, and plans
/// every rewrite. Reads only; a refusal's reason is in the outcome. A patch
/// that would rewrite nothing is refused: nothing would point at its block.
/// With `hash_block` the block is hashed for the receipt, a large one while the
/// plan is made.
Staged<PatchProposal> propose_patch(const PatchArguments& arguments, const DriverProduct& driver,
                                    const PreparedBlock& block, bool hash_block = false);

/// Runs the stage on what the earlier stages handed on. Prints its progress; a
/// stop's reason is in the outcome.
Outcome run_append_stage(const PatchArguments& arguments, DriverProduct& driver,
                         PreparedBlock& block);

} // namespace cdrm
