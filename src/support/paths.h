// Path splitting and the existence test. Paths are plain text: no case folding,
// no separator is changed. Only a backslash separates a directory here.
#pragma once

#include <string>

namespace cdrm {

/// The text after the last "." of the whole path (also one inside a directory
/// name); empty when there is none.
std::string extension_of(const std::string& path);

/// The path up to and including its last "\\"; empty when it has none.
/// A forward slash does not count.
std::string directory_of(const std::string& path);

/// True when the path can be opened for reading (a directory cannot).
bool file_exists(const std::string& path);

} // namespace cdrm
