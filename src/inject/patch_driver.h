// The first stage of patch mode: the source DRM, the section number, the archive
// name, the asset log path, and the archive and asset handles.
#pragma once

#include "inject/patch_state.h"

namespace cdrm {

/// Fills `state` from its arguments. Prints the reason and returns false when
/// patch mode must end; nothing is written to any file here.
bool run_patch_driver(PatchState& state);

} // namespace cdrm
