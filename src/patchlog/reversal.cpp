#include "patchlog/reversal.h"

namespace cdrm {

void reverse_patches(const std::string& /*tiger_file_dir*/) {}

} // namespace cdrm
