/*
 * Carries out the file operations with POSIX calls on plain descriptors, which travel through the
 * interface as integers. Paths handed in by callers are put into slash form just before the system
 * call, and a failing call's errno becomes a Status through last_error or from_errno. Reads and
 * writes name their own offset, so no call depends on a file position left by an earlier one. Out
 * parameters such as an opened handle are set once the work has succeeded, and that descriptor
 * stays open until close or unlock_directory is called on it.
 */
#include "platform/native_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cdrm::platform::native {
namespace {

// The swap is unconditional: "a\\b" becomes "a/b", so an entry whose own name contains a backslash
// cannot be reached through here.
std::string native_path(const std::string& path) {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// ENOTDIR, where a middle part of the path is a file, counts as not_found because no such entry
// can exist. EWOULDBLOCK is what flock answers for a lock held elsewhere, hence busy. The default
// keeps its detail in the reason text.
Problem problem_of(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Problem::not_found;
    case EEXIST:
        return Problem::exists;
    case EWOULDBLOCK:
        return Problem::busy;
    default:
        return Problem::other;
    }
}

Status from_errno(int error) {
    return Status::failure(problem_of(error), std::strerror(error));
}

// Must run before any call that can overwrite errno, which is why the functions below build their
// Status first and close the descriptor after it.
Status last_error() {
    return from_errno(errno);
}

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

} // namespace

// Success with `got` below `size` means the file ended. With a 10-byte file, position 6 and size
// 8, the first pread gives 4 bytes, the second asks at offset 10 and gets 0, and `got` stays 4.
// After a failure `got` still counts the bytes read before it.
Status read_some(std::intptr_t handle, std::int64_t position, void* buffer, std::size_t size,
                 std::size_t& got) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd_of(handle), bytes + got, size - got,
                                  static_cast<off_t>(position + static_cast<std::int64_t>(got)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

// The loop of read_some without a Status, so a failing read builds no text. On false the buffer
// may already be partly filled; a size of 0 is true without a system call.
bool read_exactly(std::intptr_t handle, std::int64_t position, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd_of(handle), bytes + got, size - got,
                                  static_cast<off_t>(position + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool will_read(std::intptr_t handle, std::int64_t, const ByteRange* ranges, std::size_t count,
               FileView&) {
    for (std::size_t i = 0; i < count; ++i) {
        // posix_fadvise returns its error instead of setting errno. A length of 0 would mean
        // everything from the start to the end of the file. The first refusal ends the loop, but
        // hints already given stand.
        if (::posix_fadvise(fd_of(handle), static_cast<off_t>(ranges[i].start),
                            static_cast<off_t>(ranges[i].length), POSIX_FADV_WILLNEED) != 0) {
            return false;
        }
    }
    return true;
}

std::optional<bool> in_memory(std::intptr_t handle, std::int64_t size, std::int64_t position,
                              FileView& view) {
    // The system tells which pages of a mapping are in memory; the mapping is
    // made for that alone and never touched.
    if (view.base == nullptr && !view.failed) {
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED,
                              fd_of(handle), 0);
        // Remembered so that later questions do not try the mapping again. An empty file ends here
        // too, since mmap refuses a length of 0.
        view.failed = mapped == MAP_FAILED;
        view.base = view.failed ? nullptr : mapped;
        view.length = size;
    }
    if (view.base == nullptr) {
        return std::nullopt;
    }
    const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    // mincore wants an address on a page boundary, so the position is rounded down: with 4096-byte
    // pages, 10000 becomes 8192. The length of 1 covers that one page, so one result byte is
    // enough. The position must lie inside the mapped file.
    auto* start = const_cast<char*>(static_cast<const char*>(view.base)) + position / page * page;
    if (::mincore(start, 1, &resident) != 0) {
        return std::nullopt;
    }
    // Only the lowest bit has a defined meaning; the others must be masked off.
    return (resident & 1) != 0;
}

void close_view(FileView& view) {
    if (view.base != nullptr) {
        ::munmap(const_cast<void*>(view.base), static_cast<std::size_t>(view.length));
        // Makes a second call do nothing, so the same pages are not unmapped twice.
        view.base = nullptr;
    }
}

// A failure partway leaves the bytes written so far in the file, and the Status does not say how
// many there were.
Status write_all(std::intptr_t handle, std::int64_t position, const void* buffer,
                 std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_of(handle), bytes + done, size - done,
                                   static_cast<off_t>(position + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        // A write that takes nothing without an error would repeat forever, so it is reported as a
        // full disk.
        if (n == 0) {
            return from_errno(ENOSPC);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status size(std::intptr_t handle, std::int64_t& size) {
    struct stat info {};
    if (::fstat(fd_of(handle), &info) != 0) {
        return last_error();
    }
    size = static_cast<std::int64_t>(info.st_size);
    return {};
}

// Cutting drops the bytes past `length`; growing adds bytes that read as zero.
Status set_length(std::intptr_t handle, std::int64_t length) {
    while (::ftruncate(fd_of(handle), static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) {
            return last_error();
        }
    }
    return {};
}

// Covers the file itself, not the name it has in its folder; a new or moved name needs
// sync_directory as well.
Status sync(std::intptr_t handle) {
    return ::fsync(fd_of(handle)) == 0 ? Status{} : last_error();
}

Status try_lock(std::intptr_t handle) {
    // flock belongs to this open file, so it cannot be lost by closing another
    // descriptor of the same file, and the system drops it when the process dies.
    while (::flock(fd_of(handle), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return last_error();
        }
    }
    return {};
}

// An ok Status does not mean that all was copied: the caller must look at `copied`. Where the
// Linux call is not compiled in, it stays 0 and the whole copy is left to the caller.
Status copy(std::intptr_t from_handle, std::int64_t from, std::intptr_t to_handle, std::int64_t to,
            std::int64_t count, std::int64_t& copied) {
    copied = 0;
#ifdef __linux__
    while (copied < count) {
        // Offsets passed by pointer leave the descriptors' own positions alone. They are worked
        // out anew from `copied` each round, so an interrupted call resumes at the right place.
        off64_t in = from + copied;
        off64_t out = to + copied;
        // At most 1 GiB per call: 2.5 GiB takes at least three.
        const std::int64_t chunk = std::min<std::int64_t>(count - copied, std::int64_t{1} << 30);
        const ssize_t n = ::copy_file_range(fd_of(from_handle), &in, fd_of(to_handle), &out,
                                            static_cast<std::size_t>(chunk), 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                return {}; // the kernel cannot copy these two: the caller copies the rest
            }
            return last_error();
        }
        // No progress, as at the end of the source: leave the loop instead of spinning, and let
        // `copied` tell how far it got.
        if (n == 0) {
            return {};
        }
        copied += n;
    }
#endif
    return {};
}

void close(std::intptr_t handle) {
    ::close(fd_of(handle));
}

// The type and size are taken from the open descriptor, not from the path, so they describe the
// very file that was opened even if the name is given to another one meanwhile. Links are
// followed.
Status open_regular(const std::string& path, Access access, std::intptr_t& handle,
                    std::int64_t* size) {
    // O_NONBLOCK so that opening a FIFO cannot wait for a writer; it is refused below.
    const int flags = (access == Access::read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    const int fd = ::open(native_path(path).c_str(), flags);
    if (fd < 0) {
        // Only opening for writing fails on a directory here; one opened for reading gets through
        // and is refused by the type test below.
        if (errno == EISDIR) {
            return Status::failure(Problem::not_regular, "it is a directory");
        }
        if (errno == ENXIO) {
            return Status::failure(Problem::not_regular, "it is a FIFO or socket");
        }
        return last_error();
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Status status = last_error();
        ::close(fd);
        return status;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Status::failure(Problem::not_regular, S_ISDIR(info.st_mode) ? "it is a directory"
                                                     : S_ISFIFO(info.st_mode)
                                                         ? "it is a FIFO"
                                                         : "it is not a regular file");
    }
    // The status flags it was opened with, but O_NONBLOCK: set as they are,
    // without asking for them first.
    if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        Status status = last_error();
        ::close(fd);
        return status;
    }
    if (size != nullptr) {
        *size = static_cast<std::int64_t>(info.st_size);
    }
    handle = fd;
    return {};
}

Status create_new(const std::string& path, std::intptr_t& handle) {
    // O_EXCL fails on any existing entry, a link included, and never follows one.
    const int fd =
        ::open(native_path(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A taken name arrives as EEXIST and so becomes Problem::exists.
    if (fd < 0) {
        return last_error();
    }
    handle = fd;
    return {};
}

bool entry_exists(const std::string& path) {
    struct stat info {};
    return ::lstat(native_path(path).c_str(), &info) == 0;
}

EntryKind entry_kind(const std::string& path) {
    struct stat info {};
    // lstat looks at a link itself, so a dangling one is still a link. Any failure reads as
    // missing, also one caused by a folder that may not be searched.
    if (::lstat(native_path(path).c_str(), &info) != 0) {
        return EntryKind::missing;
    }
    return S_ISREG(info.st_mode)   ? EntryKind::regular
           : S_ISDIR(info.st_mode) ? EntryKind::directory
           : S_ISLNK(info.st_mode) ? EntryKind::link
                                   : EntryKind::other;
}

bool names_ignore_case() {
    return false;
}

Status remove_file(const std::string& path) {
    return ::unlink(native_path(path).c_str()) == 0 ? Status{} : last_error();
}

// The flag makes the test for a taken name and the move one step, so no other program can slip a
// file in between. The fallback links first and unlinks second, so the file has a name throughout;
// a stop in between leaves it with both.
Status move_without_replacing(const std::string& from, const std::string& to) {
    const std::string source = native_path(from);
    const std::string target = native_path(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // These three say that the flag is not known here; other errors, EEXIST among them, are the
    // final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return last_error();
    }
    // File systems without the flag: a hard link fails on a taken name just the same.
    if (::link(source.c_str(), target.c_str()) != 0) {
        const int error = errno;
        // EPERM is link's answer where the file system has no hard links, and also when the source
        // is a directory.
        if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
            return Status::failure(Problem::unsupported, std::strerror(error));
        }
        return from_errno(error);
    }
    ::unlink(source.c_str());
    return {};
}

// The name `to` leads to either the old file or the new one at every moment. A move to another
// file system fails with EXDEV.
Status move_replacing(const std::string& from, const std::string& to) {
    return std::rename(native_path(from).c_str(), native_path(to).c_str()) == 0 ? Status{}
                                                                                : last_error();
}

Status sync_directory(const std::string& path) {
    const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return last_error();
    }
    const bool synced = ::fsync(fd) == 0;
    // Saved because close may change errno; it is looked at only when the sync failed.
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a directory; their names are as durable as they get.
    return synced || error == EINVAL || error == ENOTSUP ? Status{} : from_errno(error);
}

Status can_write_in(const std::string& directory) {
    const std::string path = native_path(directory);
    // Changing a folder's entries takes write and search permission together. AT_EACCESS tests the
    // effective user, whose rights count when files are really made.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return last_error();
    }
    struct statvfs volume {};
    // If statvfs itself fails, the permission answer stands.
    if (::statvfs(path.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
        return from_errno(EROFS);
    }
    return {};
}

// stat follows links, so a link and its target are the same entry. Inode numbers are unique only
// within one device, so both numbers must match.
Status same_entry(const std::string& a, const std::string& b, bool& same) {
    struct stat first {};
    struct stat second {};
    if (::stat(native_path(a).c_str(), &first) != 0 ||
        ::stat(native_path(b).c_str(), &second) != 0) {
        return last_error();
    }
    same = first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return {};
}

std::string current_directory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        // ERANGE means the path did not fit: 4096 bytes, then 8192, and so on.
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Only leading dots are resolved. From "/home/u/work", "../../x/./y" first shortens the folder to
// "/home/u", then to "/home", and gives "/home/x/./y".
std::string full_path(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') {
        return path;
    }
    std::string here = current_directory();
    if (here.empty()) {
        return path;
    }
    // "." and a leading "./" name the current folder itself, which needs no
    // "." of its own in the paths built from it; a leading ".." its parent,
    // which getcwd's path, free of links, names by dropping its last part.
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    std::string_view rest = path;
    for (;;) {
        if (rest.size() >= 2 && rest[0] == '.' && separator(rest[1])) {
            rest.remove_prefix(2);
        } else if (rest.size() >= 2 && rest[0] == '.' && rest[1] == '.' &&
                   (rest.size() == 2 || separator(rest[2])) && here != "/") {
            const std::size_t cut = here.find_last_of('/');
            // Cutting "/home" must leave "/", not an empty string. At the root itself the loop
            // stops and the ".." stays in the text: "/../x", which the system reads as "/x".
            here.resize(cut == 0 ? 1 : cut);
            rest.remove_prefix(rest.size() == 2 ? 2 : 3);
        } else {
            break;
        }
    }
    if (rest.empty() || rest == ".") {
        return here;
    }
    // The root already ends in a slash; adding one would give "//x", which POSIX lets a system
    // treat specially.
    return here.back() == '/' ? here + std::string(rest) : here + "/" + std::string(rest);
}

std::string utf8_from_ansi(const std::string& text) {
    return text;
}

Status create_private_directory(std::string& path) {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the X's, so it needs a string of its own that it may
    // change.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cdrm_inspect_XXXXXX";
    // mkdtemp makes the folder with mode 0700 and fails rather than reuse a name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return last_error();
    }
    path = pattern;
    return {};
}

Status make_directory(const std::string& path) {
    // mkdir never follows a link in the last part of the path: a link there is "exists".
    return ::mkdir(native_path(path).c_str(), 0755) == 0 ? Status{} : last_error();
}

Status remove_directory(const std::string& path) {
    return ::rmdir(native_path(path).c_str()) == 0 ? Status{} : last_error();
}

// The lock sits on the directory's own descriptor, so no lock file is needed, and the descriptor
// must stay open as long as the lock is wanted. O_CLOEXEC keeps a program started meanwhile from
// inheriting it and holding the lock on.
Status lock_directory(const std::string& path, std::intptr_t& handle) {
    const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return last_error();
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            Status status = last_error();
            ::close(fd);
            return status;
        }
    }
    handle = fd;
    return {};
}

// Closing the descriptor is what drops the lock.
void unlock_directory(std::intptr_t handle) {
    ::close(fd_of(handle));
}

void pause(int milliseconds) {
    // 1500 becomes 1 second and 500,000,000 nanoseconds. When a signal interrupts the sleep,
    // nanosleep stores the time left in `wanted`, so the next round sleeps only the remainder.
    timespec wanted{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&wanted, &wanted) != 0 && errno == EINTR) {
    }
}

char path_separator() {
    return '/';
}

std::string_view text_line_break() {
    return "\n";
}

} // namespace cdrm::platform::native
