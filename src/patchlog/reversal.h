// Reversal mode: undo the patches that the logs under Tools record, newest first.
#pragma once

#include <string>

namespace cdrm {

/// Restores every recorded old value, cuts each archive back to its size before
/// the patch and deletes the log. Every outcome is told on standard output.
void reverse_patches(const std::string& tiger_file_dir);

} // namespace cdrm
