// The one process-wide value: which archive this run patches. Written once by the
// patch driver before the reference patcher reads it.
#pragma once

#include <cstdint>

namespace cdrm {

void set_archive_number(std::uint32_t number);
std::uint32_t archive_number();

} // namespace cdrm
