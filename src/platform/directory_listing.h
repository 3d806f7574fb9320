// The names in a folder, for a caller that must find files by a pattern of names
// rather than by one name. Reads only.
#pragma once

#include "platform/files.h"

#include <string>
#include <vector>

namespace cdrm::platform {

/// The names of the entries in the folder `path` (of every kind; not "." and
/// ".."), in no particular order. Problem::not_found when there is no such
/// entry, Problem::not_regular when it is not a folder.
[[nodiscard]] Result<std::vector<std::string>> directory_entries(const std::string& path);

} // namespace cdrm::platform
