// The last stage of patch mode: the reference patcher plans every rewrite, the
// patch log records them and the archive's old size and reaches the disk, the
// compressed block goes to the end of the archive, and the rewrites are made.
#pragma once

#include "formats/tiger.h"
#include "inject/patch_inputs.h"
#include "platform/files.h"
#include "support/outcome.h"

namespace cdrm {

/// Writes the alignment fill, the block's bytes and the trailing fill at the
/// end of `archive` as `layout` places them, each fill with one write, and
/// prints the two append lines.
[[nodiscard]] platform::Status append_cdrm_block(platform::File& archive,
                                                 const platform::File& block,
                                                 const AppendLayout& layout);

/// Runs the stage on what the earlier stages handed on. Prints its progress; a
/// stop's reason is in the outcome.
Outcome run_append_stage(const PatchArguments& arguments, DriverProduct& driver,
                         PreparedBlock& block);

} // namespace cdrm
