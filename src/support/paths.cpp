/*
 * Splits and joins paths as plain text, and asks the platform layer for full paths, the native
 * separator and existence. Splitting accepts both separators on any system, and a directory and
 * file name split from one path concatenate back to it.
 */
#include "support/paths.h"

#include "platform/files.h"

namespace cdrm {

std::string extension_of(const std::string& path) {
    // Directory names are not set apart: "a.b/c" gives "b/c".
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string directory_of(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string file_name_of(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string join_path(const std::string& folder, const std::string& name) {
    // Tested first because back() needs a non-empty string; it also keeps a bare name relative
    // instead of putting a separator before it.
    if (folder.empty()) {
        return name;
    }
    if (folder.back() == '\\' || folder.back() == '/') {
        return folder + name;
    }
    return folder + platform::path_separator() + name;
}

std::string full_folder_path(const std::string& folder) {
    return platform::full_path(folder);
}

std::string tools_folder_of(const std::string& tiger_file_dir) {
    // The folder is made full before joining, so the result does not depend on a later change of
    // the current folder.
    return join_path(full_folder_path(tiger_file_dir), "Tools");
}

bool file_exists(const std::string& path) {
    return platform::entry_exists(path);
}

std::string with_native_separators(const std::string& path) {
    const char separator = platform::path_separator();
    std::string result = path;
    for (char& c : result) {
        if (c == '\\' || c == '/') {
            c = separator;
        }
    }
    return result;
}

} // namespace cdrm
