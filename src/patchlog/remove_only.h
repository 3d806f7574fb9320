// `cdrm_injector <game> tiger_patchN.log only`: removes one patch and leaves
// every newer one applied (see removal_check.h for when that is exact).
//
// When N is the newest log of its archive, that is the reversal's undo of N
// alone. Otherwise N's log stays as it is, N's receipt records the removal
// (written whole under a temporary name, synced, moved over the receipt, and
// Tools synced) before the first write to the archive; then N's old values
// are written back and the archive synced. The archive keeps its size: N's
// block waits, unused, until the newer patches are undone, and the walk that
// undoes them cuts it too. A run stopped anywhere is finished by the same
// command, and undone by one reversal.
#pragma once

#include "support/outcome.h"

#include <string>

namespace cdrm {

/// `invocation` is the tool as it was started, for the commands the messages suggest.
RunStatus remove_only(const std::string& invocation, const std::string& tiger_file_dir,
                      const std::string& log_argument);

} // namespace cdrm
