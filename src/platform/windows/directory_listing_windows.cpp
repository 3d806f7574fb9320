/*
 * Lists the names in one folder through the Windows find functions, leaving out "." and "..". The
 * path is first checked to be a folder, then a search for everything in it is walked to the end. A
 * failure at any step gives a Status with the system's text and an empty list, so a partly read
 * folder is not passed off as complete. The names keep the order in which the file system delivers
 * them.
 */
#include "platform/directory_listing.h"

#include "platform/windows/utf16.h"

#include <windows.h>

#include <cwchar>

namespace cdrm::platform {
namespace {

Status from_error(DWORD error) {
    Problem problem = Problem::other;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME) {
        problem = Problem::not_found;
    } else if (error == ERROR_DIRECTORY) {
        problem = Problem::not_regular;
    }
    return Status::failure(problem, system_message(error));
}

} // namespace

Result<std::vector<std::string>> directory_entries(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return {from_error(GetLastError()), {}};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {Status::failure(Problem::not_regular, "it is not a folder"), {}};
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(widen(path + "\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // An empty folder has no entry at all on some file systems, not even ".".
        if (error == ERROR_FILE_NOT_FOUND) {
            return {{}, std::vector<std::string>{}};
        }
        return {from_error(error), {}};
    }
    std::vector<std::string> names;
    // FindFirstFileExW has already filled `found` with the first entry, so it is handled before
    // the next one is asked for.
    for (;;) {
        const std::string name = narrow(found.cFileName, std::wcslen(found.cFileName));
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        if (!FindNextFileW(search, &found)) {
            // Read before FindClose, which may replace the last error.
            const DWORD error = GetLastError();
            FindClose(search);
            if (error != ERROR_NO_MORE_FILES) {
                return {from_error(error), {}};
            }
            return {{}, std::move(names)};
        }
    }
}

} // namespace cdrm::platform
