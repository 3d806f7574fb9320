/*
 * Lists the names in one folder in the order the system hands them out, unsorted, and returns
 * either the complete list or a failure, never a part of it.
 */
#include "platform/directory_listing.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cdrm::platform {
namespace {

Status from_errno(int error) {
    Problem problem = Problem::other;
    if (error == ENOENT) {
        problem = Problem::not_found;
    } else if (error == ENOTDIR) {
        problem = Problem::not_regular;
    }
    return Status::failure(problem, std::strerror(error));
}

} // namespace

Result<std::vector<std::string>> directory_entries(const std::string& path) {
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    DIR* folder = ::opendir(native.c_str());
    if (folder == nullptr) {
        return {from_errno(errno), {}};
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir tells its end from a failure only through errno.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            // Saved before closedir, which may change errno; zero means the end was reached.
            const int error = errno;
            ::closedir(folder);
            if (error != 0) {
                return {from_errno(error), {}};
            }
            return {{}, std::move(names)};
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
}

} // namespace cdrm::platform
