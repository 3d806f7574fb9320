// The tool's one door to the file system. Paths are UTF-8 text on every platform;
// on POSIX a backslash in a path counts as a directory separator, so paths joined
// with "\\" work there as they do on Windows.
//
// Files are handles with positioned reads and writes; nothing here keeps a file
// position or a buffer. Every operation that can fail returns a Status that says
// what the system answered, and none of them throws.
//
// Scanners, indexers and sync clients open a new or changed file for a moment
// without sharing it. Opening, creating, moving and removing a file, and taking
// a directory lock, wait such a hold out: they are tried again with growing
// pauses for about two seconds before the failure counts (Problem::held). POSIX
// has no such holds, so there everything is tried once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cdrm::platform {

enum class Problem {
    none,
    not_found,   ///< no entry of that name
    exists,      ///< an entry of that name is in the way
    not_regular, ///< a directory, FIFO, device or other special file
    busy,        ///< held by another run of the tool
    held,        ///< held by another program for longer than the tool waits
    short_read,  ///< the file ended before the bytes asked for
    unsupported, ///< the file system cannot do it
    other,
};

/// What an operation ended with. `reason()` holds the system's own words.
class [[nodiscard]] Status {
public:
    Status() = default;
    static Status failure(Problem problem, std::string reason) {
        Status status;
        status.problem_ = problem;
        status.reason_ = std::move(reason);
        return status;
    }
    bool ok() const { return problem_ == Problem::none; }
    Problem problem() const { return problem_; }
    const std::string& reason() const { return reason_; }

private:
    Problem problem_ = Problem::none;
    std::string reason_;
};

/// A stretch of a file that a walk will read soon.
struct ByteRange {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

/// A value, or the Status that says why there is none.
template <typename T> struct [[nodiscard]] Result {
    Status status;
    std::optional<T> value; ///< set exactly when `status.ok()`

    bool ok() const { return status.ok(); }
};

/// An open file. Moves, closes itself, and is never shared between threads.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool is_open() const;
    void close();

    /// Up to `size` bytes from `position`: fewer only at the end of the file.
    [[nodiscard]] Result<std::size_t> read_some(std::int64_t position, void* buffer,
                                                std::size_t size) const;

    /// Exactly `size` bytes from `position`; Problem::short_read when the file ends first.
    [[nodiscard]] Status read_exact(std::int64_t position, void* buffer, std::size_t size) const;

    /// Exactly `size` bytes from `position`, for walks that make many small
    /// reads: false, without the system's reason, when the file ends first or
    /// the read fails.
    [[nodiscard]] bool read_exactly(std::int64_t position, void* buffer, std::size_t size) const;

    /// All `size` bytes at `position`, growing the file when that lies past its end.
    [[nodiscard]] Status write_all(std::int64_t position, const void* buffer, std::size_t size);

    [[nodiscard]] Result<std::int64_t> size() const;
    [[nodiscard]] Status set_length(std::int64_t length);

    /// Asks the system to put the file's data and size on the disk.
    [[nodiscard]] Status sync();

    /// An exclusive lock that another process cannot take while this handle is
    /// open; the system drops it when the process ends in any way. Does not
    /// wait: Problem::busy when another process holds it.
    [[nodiscard]] Status try_lock();

    /// Copies `count` bytes from `source` at `from` to this file at `to`, with the
    /// system's own file-to-file copy where it has one. Problem::short_read when
    /// the source ends first.
    [[nodiscard]] Status copy_from(const File& source, std::int64_t from, std::int64_t to,
                                   std::int64_t count);

    /// The path the file was opened by, for messages.
    const std::string& path() const { return path_; }

    /// Takes over a handle of the platform's own kind; for the platform layer only.
    static File adopt(std::intptr_t handle, std::string path);

private:
    friend class ReadAhead;

    std::intptr_t handle_ = -1;
    std::string path_;
};

/// A view of a file that the platform layer makes for a ReadAhead, and only
/// for it: never read through, so a failing disk still fails a read.
struct FileView {
    std::intptr_t mapping = -1;
    const void* base = nullptr;
    std::int64_t length = 0;
    bool failed = false;
};

/// Tells the system which stretches of a file a walk will read next, so that
/// the disk fetches them while the walk works on what it has: worth it only
/// when the file's bytes are not in memory. Lives no longer than the walk:
/// it may map the file while it lives, so nothing may cut the file meanwhile.
/// Hints change no byte and report nothing.
class ReadAhead {
public:
    ReadAhead(const File& file, std::int64_t size) : file_(file), size_(size) {}
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// Starts reading these stretches, sorted by start and apart.
    void will_read(const ByteRange* ranges, std::size_t count);

    /// Whether the byte at `position` is in memory now, found out without
    /// reading it; nothing where the system cannot tell.
    std::optional<bool> in_memory(std::int64_t position);

private:
    const File& file_;
    std::int64_t size_;
    FileView view_;
    bool hints_failed_ = false;
};

enum class Access { read, read_write };

/// Opens an existing regular file without waiting on it (a FIFO or device is
/// refused, not read). Problem::not_regular for anything but a regular file.
/// With `size`, also measures the file as the open finds it.
[[nodiscard]] Result<File> open_regular(const std::string& path, Access access,
                                        std::int64_t* size = nullptr);

/// Creates a new, empty regular file for reading and writing. Fails with
/// Problem::exists when any entry has that name (a dangling link included); a
/// link is never followed.
[[nodiscard]] Result<File> create_new(const std::string& path);

/// True when the file system has an entry of that name, of any kind (a
/// directory, a special file, a dangling link).
bool entry_exists(const std::string& path);

/// What an entry is, seen without following a link.
enum class EntryKind { missing, regular, directory, link, other };

/// The kind of the entry `path` names; a link is a link, wherever it leads.
EntryKind entry_kind(const std::string& path);

/// True where the file system matches names without regard to case (Windows).
bool names_ignore_case();

/// Removes the file (a link itself, never what it points to).
[[nodiscard]] Status remove_file(const std::string& path);

/// Gives `from` the name `to`; Problem::exists when `to` is taken.
/// Problem::unsupported where the file system has no way to refuse a taken name
/// (FAT and exFAT have neither the flag nor hard links).
[[nodiscard]] Status move_without_replacing(const std::string& from, const std::string& to);

/// Gives `from` the name `to`, replacing a file of that name.
[[nodiscard]] Status move_replacing(const std::string& from, const std::string& to);

/// Asks the system to put the directory's entries (names made, moved, removed) on disk.
[[nodiscard]] Status sync_directory(const std::string& path);

/// Whether files could be made and removed in `directory` now, found out
/// without changing anything: the system's reason when they could not.
[[nodiscard]] Status can_write_in(const std::string& directory);

/// True when both paths lead to one and the same file or directory.
[[nodiscard]] Result<bool> same_entry(const std::string& a, const std::string& b);

/// Makes a new folder in the system's temporary folder that only this user can
/// enter, and returns its path.
[[nodiscard]] Result<std::string> create_private_directory();

/// Makes a new folder; Problem::exists when any entry has that name (a link
/// included, which is never followed).
[[nodiscard]] Status make_directory(const std::string& path);

/// Removes an empty folder.
[[nodiscard]] Status remove_directory(const std::string& path);

/// The folder a run was started in, as an absolute path; empty when unknown.
std::string current_directory();

/// `path` as a full path that names the same entry whatever the current folder
/// later is: on Windows as the system completes it (a drive-relative "Y:" becomes
/// that drive's current folder), on POSIX joined to the current folder when it
/// is relative. Unchanged when it cannot be completed.
std::string full_path(const std::string& path);

/// Text in the system's ANSI code page, as UTF-8; empty when it cannot be
/// converted. On POSIX, whose text files are UTF-8, the bytes unchanged.
std::string utf8_from_ansi(const std::string& text);

/// A lock on a directory that keeps other runs out until it is released or the
/// process ends; it leaves nothing behind in the directory.
class DirectoryLock {
public:
    DirectoryLock() = default;
    ~DirectoryLock();
    DirectoryLock(DirectoryLock&& other) noexcept;
    DirectoryLock& operator=(DirectoryLock&& other) noexcept;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool held() const { return handle_ != -1; }

    /// Takes over a handle of the platform's own kind; for the platform layer only.
    static DirectoryLock adopt(std::intptr_t handle);

private:
    std::intptr_t handle_ = -1;
};

/// Takes the lock on `directory` without waiting: Problem::busy when another
/// run holds it, Problem::not_found when there is no such directory. On Windows
/// a lock file left by a run that lost its power is taken over.
[[nodiscard]] Result<DirectoryLock> lock_directory(const std::string& directory);

/// The separator the system writes in paths, and the line break of its text files.
char path_separator();
std::string_view text_line_break();

} // namespace cdrm::platform
