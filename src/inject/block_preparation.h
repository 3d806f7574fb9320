// The second stage of patch mode. An asset argument that is a name file (its
// extension is exactly "txt") names the real asset on its first line; that asset
// is copied beside the tool and the compressor there turns the copy into the
// compressed block to append.
#pragma once

#include "inject/patch_inputs.h"
#include "support/outcome.h"

#include <string>

namespace cdrm {

/// The folder of the running executable, without the separator after it.
std::string tool_directory();

/// For an ordinary asset, hands on the driver's asset and the block argument.
/// For a name file, makes a compressed work copy of the named asset beside the
/// tool and hands that on as the block. Prints its progress lines; a stop's
/// reason is in the outcome, and a work copy made by then is removed.
/// The work copy goes to `work_folder`, or to the tool's folder when it is empty;
/// either way it is refused where one in the tool's folder would be.
Staged<PreparedBlock> prepare_compressed_block(const PatchArguments& arguments,
                                               DriverProduct& driver,
                                               const std::string& work_folder = {});

} // namespace cdrm
