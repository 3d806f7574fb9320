// The second stage of patch mode. An asset argument that is a name file (its
// extension is exactly "txt") names the real asset on its first line; that asset
// is copied beside the tool and the compressor there turns the copy into the
// compressed block to append.
#pragma once

#include "inject/patch_state.h"

#include <string>

namespace cdrm {

/// The folder of the running executable, without the separator after it.
std::string tool_directory();

/// Leaves `state` as it is for an ordinary asset. For a name file, makes the
/// compressed work copy the block and the named asset the asset. Prints the
/// reason and returns false when patch mode must end.
bool prepare_compressed_block(PatchState& state);

} // namespace cdrm
