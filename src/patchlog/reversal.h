// Reversal mode: undo the patches that the logs under Tools record, newest first.
#pragma once

#include "support/outcome.h"

#include <string>

namespace cdrm {

struct ToolsRun;
struct WalkScope;

/// Restores every recorded old value, cuts each archive back to its size before
/// the patch and deletes the log, for every log newer than and including the
/// one `log_argument` names ("tiger_patchN.log"; any other text, and
/// "tiger_patch.log", for all of them). Every outcome is told on standard
/// output; the status says whether every such log was undone.
RunStatus reverse_patches(const std::string& tiger_file_dir, const std::string& log_argument);

/// Walks the logs of the run that `scope` covers, telling each on standard
/// output; the status says whether every one of them was undone.
RunStatus walk_and_print(ToolsRun& run, const WalkScope& scope);

} // namespace cdrm
