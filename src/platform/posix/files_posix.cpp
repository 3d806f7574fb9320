#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace cdrm::platform {
namespace {

std::string native_path(const std::string& path) {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// POSIX has no text mode; "t" is dropped so the C library sees a mode it knows.
std::string native_mode(const char* mode) {
    std::string result;
    for (const char* c = mode; *c != '\0'; ++c) {
        if (*c != 't') {
            result += *c;
        }
    }
    return result;
}

} // namespace

std::FILE* open_file(const std::string& path, const char* mode) {
    if (path.empty()) {
        return nullptr;
    }
    return std::fopen(native_path(path).c_str(), native_mode(mode).c_str());
}

bool seek_to(std::FILE* file, std::int64_t position) {
    return position >= 0 && fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool seek_to_end(std::FILE* file) {
    return fseeko(file, 0, SEEK_END) == 0;
}

std::int64_t position_of(std::FILE* file) {
    return static_cast<std::int64_t>(ftello(file));
}

bool sync_to_disk(std::FILE* file) {
    const bool flushed = std::fflush(file) == 0;
    return fsync(fileno(file)) == 0 && flushed;
}

bool remove_file(const std::string& path) {
    return !path.empty() && std::remove(native_path(path).c_str()) == 0;
}

bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(native_path(from).c_str(), native_path(to).c_str()) == 0;
}

bool is_readable_file(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    const bool ok = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return ok;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return !a.empty() && !b.empty() && ::stat(native_path(a).c_str(), &first) == 0 &&
           ::stat(native_path(b).c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

int open_descriptor(const std::string& path) {
    if (path.empty()) {
        return -1;
    }
    return ::open(native_path(path).c_str(), O_RDWR | O_CLOEXEC);
}

bool set_descriptor_length(int descriptor, std::int64_t length) {
    return length >= 0 && ftruncate(descriptor, static_cast<off_t>(length)) == 0;
}

void close_descriptor(int descriptor) {
    ::close(descriptor);
}

} // namespace cdrm::platform
