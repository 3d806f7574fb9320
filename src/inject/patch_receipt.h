// The receipt a patch writes beside its log: what it was made from and hashes
// of the log's text and of the block it appends.
#pragma once

#include "inject/append.h"
#include "inject/patch_inputs.h"
#include "patchlog/receipt.h"

namespace cdrm {

/// The receipt of the patch `proposal` describes. Reads the block to hash it;
/// nothing when it cannot be read whole.
std::optional<Receipt> receipt_for(const PatchArguments& arguments, const DriverProduct& driver,
                                   const PreparedBlock& block, const PatchProposal& proposal);

} // namespace cdrm
