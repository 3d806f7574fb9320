// Path splitting, joining and the existence test. Paths are plain text: no case
// folding, and only `with_native_separators` changes a separator.
#pragma once

#include <string>

namespace cdrm {

/// The text after the last "." of the whole path (also one inside a directory
/// name); empty when there is none.
std::string extension_of(const std::string& path);

/// The path up to and including its last separator, a backslash or a slash,
/// whichever comes later; empty when it has none.
std::string directory_of(const std::string& path);

/// The text after the last separator, a backslash or a slash; the whole path
/// when it has none.
std::string file_name_of(const std::string& path);

/// `folder`, the system's separator and `name`; no separator is added after one
/// that ends `folder` (a `\\?\` path takes no doubled one). `name` alone when
/// `folder` is empty.
std::string join_path(const std::string& folder, const std::string& name);

/// The folder as a full path, so that it names the same folder wherever it is
/// used and whatever folder the run is in (a drive-relative "Y:" becomes that
/// drive's current folder). Every path built from the game folder starts here;
/// messages that name the folder itself keep the spelling the user typed.
std::string full_folder_path(const std::string& folder);

/// The game folder's Tools, built from the folder as typed.
std::string tools_folder_of(const std::string& tiger_file_dir);

/// True when the file system has an entry at `path`, of any kind: a file, a
/// directory, a special file, or a link, even one that leads nowhere.
bool file_exists(const std::string& path);

/// The path with every separator written as the system writes it.
std::string with_native_separators(const std::string& path);

} // namespace cdrm
