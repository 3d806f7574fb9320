// Path splitting and the existence test. Paths are plain text: no case folding,
// and only `with_native_separators` changes a separator.
#pragma once

#include <string>

namespace cdrm {

/// The text after the last "." of the whole path (also one inside a directory
/// name); empty when there is none.
std::string extension_of(const std::string& path);

/// The path up to and including its last separator, a backslash or a slash,
/// whichever comes later; empty when it has none.
std::string directory_of(const std::string& path);

/// True when the file system has an entry at `path`, of any kind: a file, a
/// directory, a special file, or a link, even one that leads nowhere.
bool file_exists(const std::string& path);

/// The path with every separator written as the system writes it.
std::string with_native_separators(const std::string& path);

} // namespace cdrm
