#include "platform/files.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace cdrm::platform {

std::FILE* open_file(const std::string& path, const char* mode) {
    if (path.empty()) {
        return nullptr;
    }
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

bool seek_to(std::FILE* file, std::int64_t position) {
    return position >= 0 && _fseeki64(file, position, SEEK_SET) == 0;
}

bool seek_to_end(std::FILE* file) {
    return _fseeki64(file, 0, SEEK_END) == 0;
}

std::int64_t position_of(std::FILE* file) {
    return _ftelli64(file);
}

bool sync_to_disk(std::FILE* file) {
    const bool flushed = std::fflush(file) == 0;
    return _commit(_fileno(file)) == 0 && flushed;
}

bool remove_file(const std::string& path) {
    return !path.empty() && _wremove(widen(path).c_str()) == 0;
}

bool replace_file(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool is_readable_file(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // Windows refuses to open a directory as a stream, so an open is the whole test.
    std::FILE* file = _wfopen(widen(path).c_str(), L"r");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

namespace {

bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE handle =
        CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return ok;
}

} // namespace

bool same_file(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return !a.empty() && !b.empty() && file_identity(a, first) && file_identity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

int open_descriptor(const std::string& path) {
    if (path.empty()) {
        return -1;
    }
    int descriptor = -1;
    if (_wsopen_s(&descriptor, widen(path).c_str(), _O_RDWR | _O_BINARY, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) != 0) {
        return -1;
    }
    return descriptor;
}

bool set_descriptor_length(int descriptor, std::int64_t length) {
    return length >= 0 && _chsize_s(descriptor, length) == 0;
}

void close_descriptor(int descriptor) {
    _close(descriptor);
}

} // namespace cdrm::platform
