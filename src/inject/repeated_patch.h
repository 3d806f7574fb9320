// A patch made a second time with the same block: the section already points
// at a block byte for byte its own, so the patch would change nothing but the
// archive's size, and is refused.
#pragma once

#include "formats/byte_source.h"
#include "inject/patch_inputs.h"
#include "inject/patch_plan.h"
#include "support/outcome.h"

namespace cdrm {

/// Refuses the plan when every field it would rewrite already holds its new
/// value (the same body sizes, archive value and block size) and every locator
/// it rewrites points at one block in `archive` that is byte for byte `block`,
/// appended by a patch whose log is in the game's Tools: the message names
/// that log and the command that undoes it. A different block, or a block no
/// log accounts for, goes through as a patch.
Outcome refuse_repeated_patch(const PatchArguments& arguments, const DriverProduct& driver,
                              const ByteSource& archive, const ByteSource& block,
                              const PatchPlan& plan);

} // namespace cdrm
