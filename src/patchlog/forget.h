// `cdrm_injector <game> tiger_patchN.log forget`: after a game update replaced
// an archive, its logs record a patch that is no longer there, and every
// reversal keeps them. Forgetting one moves it and its receipt, never deleting
// or replacing anything, into Tools/forgotten under names that carry the time,
// and leaves the archive untouched (see forget_check.h for when it may).
#pragma once

#include "support/outcome.h"

#include <string>

namespace cdrm {

RunStatus forget_patch(const std::string& tiger_file_dir, const std::string& log_argument);

} // namespace cdrm
