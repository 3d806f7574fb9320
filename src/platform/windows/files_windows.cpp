#include "platform/native_files.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <vector>

// The status behind the last error, which tells a file pending deletion apart
// from one that may not be opened; ntdll has it on every Windows.
extern "C" NTSTATUS NTAPI RtlGetLastNtStatus(void);

// The calls behind ReadFile and WriteFile. Made directly, with a position and
// neither event nor completion value, they do what those do on a handle opened
// for synchronous use; under Wine they also skip a round trip to its server
// that ReadFile and WriteFile with a position pay for every call.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                     PVOID apc_context, PIO_STATUS_BLOCK io, PVOID buffer,
                                     ULONG length, PLARGE_INTEGER offset, PULONG key);
extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                      PVOID apc_context, PIO_STATUS_BLOCK io, PVOID buffer,
                                      ULONG length, PLARGE_INTEGER offset, PULONG key);

namespace cdrm::platform::native {
namespace {

constexpr NTSTATUS status_delete_pending = static_cast<NTSTATUS>(0xC0000056L);
constexpr NTSTATUS status_pending = static_cast<NTSTATUS>(0x00000103L);
constexpr NTSTATUS status_end_of_file = static_cast<NTSTATUS>(0xC0000011L);

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t to_intptr(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// `delete_pending`: the error came with the status of a file whose deletion
// waits for another program to close it.
Problem problem_of(DWORD error, bool delete_pending = false) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return Problem::not_found;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Problem::exists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Problem::held;
    case ERROR_ACCESS_DENIED:
        // Windows answers ERROR_ACCESS_DENIED both for missing rights and for a file waiting to be
        // deleted. Only the NT status tells the passing state, held, from a real refusal.
        return delete_pending ? Problem::held : Problem::other;
    default:
        return Problem::other;
    }
}

std::string message_of(DWORD error) {
    return system_message(error);
}

// For a code saved earlier or chosen by the caller. The NT status is not consulted, so
// ERROR_ACCESS_DENIED becomes Problem::other here, unlike in last_error.
Status from_error(DWORD error) {
    return Status::failure(problem_of(error), message_of(error));
}

// Read at once after the failed call, before another call replaces either value.
Status last_error() {
    const DWORD error = GetLastError();
    const bool delete_pending = RtlGetLastNtStatus() == status_delete_pending;
    return Status::failure(problem_of(error, delete_pending), message_of(error));
}

// Splits a 64-bit position into the two halves OVERLAPPED holds: 5 GiB, 0x140000000, gives
// OffsetHigh 1 and Offset 0x40000000. On a handle opened without FILE_FLAG_OVERLAPPED the call
// still waits for its result, but starts at this position instead of the file pointer.
OVERLAPPED at(std::int64_t position) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
    overlapped.OffsetHigh = static_cast<DWORD>(position >> 32);
    return overlapped;
}

// ReadFile and WriteFile count bytes in a DWORD, so a larger std::size_t is worked off in pieces
// of at most 1 GiB.
constexpr DWORD max_transfer = 1u << 30;

// Locks sit far beyond any byte an archive can hold, so they stop nobody's reads.
constexpr std::int64_t lock_offset = std::int64_t{1} << 40;

// One read or write of at most `length` bytes at `position`; `done` says how
// many moved. STATUS_END_OF_FILE is a read that found nothing left.
NTSTATUS transfer(bool write, HANDLE file, std::int64_t position, void* bytes, DWORD length,
                  DWORD& done) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER offset{};
    offset.QuadPart = position;
    NTSTATUS status =
        write ? NtWriteFile(file, nullptr, nullptr, nullptr, &io, bytes, length, &offset, nullptr)
              : NtReadFile(file, nullptr, nullptr, nullptr, &io, bytes, length, &offset, nullptr);
    if (status == status_pending) {
        // Only a handle opened for overlapped use answers so; the tool opens none.
        WaitForSingleObject(file, INFINITE);
        status = io.Status;
    }
    done = status >= 0 ? static_cast<DWORD>(io.Information) : 0;
    return status;
}

Status from_status(NTSTATUS status) {
    return from_error(RtlNtStatusToDosError(status));
}

} // namespace

Status read_some(std::intptr_t handle, std::int64_t position, void* buffer, std::size_t size,
                 std::size_t& got) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    got = 0;
    while (got < size) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, max_transfer));
        DWORD read = 0;
        const NTSTATUS status =
            transfer(false, handle_of(handle), position + static_cast<std::int64_t>(got),
                     bytes + got, want, read);
        if (status == status_end_of_file) {
            break;
        }
        if (status < 0) {
            return from_status(status);
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return {};
}

bool read_exactly(std::intptr_t handle, std::int64_t position, void* buffer, std::size_t size) {
    std::size_t got = 0;
    return read_some(handle, position, buffer, size, got).ok() && got == size;
}

namespace {

using PrefetchFunction = BOOL(WINAPI*)(HANDLE, ULONG_PTR, PWIN32_MEMORY_RANGE_ENTRY, ULONG);

// Not on Windows 7, which then reads only what is asked for.
PrefetchFunction prefetch_function() {
    static const auto function = reinterpret_cast<PrefetchFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "PrefetchVirtualMemory")));
    return function;
}

} // namespace

bool will_read(std::intptr_t handle, std::int64_t size, const ByteRange* ranges, std::size_t count,
               FileView& view) {
    // Told of stretches of a view of the file, Windows fetches them with few
    // large reads, and the file's own reads then find them in memory.
    const PrefetchFunction prefetch = prefetch_function();
    if (view.base == nullptr) {
        HANDLE section =
            prefetch == nullptr || size <= 0 || view.failed
                ? nullptr
                : CreateFileMappingW(handle_of(handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
        const void* mapped =
            section == nullptr ? nullptr : MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
        if (mapped == nullptr) {
            if (section != nullptr) {
                CloseHandle(section);
            }
            view.failed = true;
            return false;
        }
        view.mapping = to_intptr(section);
        view.base = mapped;
    }
    // The view reaches as far as the file did when it was made, which is at
    // least `size`: the walk's file cannot shrink while it is mapped.
    constexpr std::size_t piece = 64;
    WIN32_MEMORY_RANGE_ENTRY entries[piece];
    for (std::size_t done = 0; done < count;) {
        ULONG_PTR used = 0;
        for (; done < count && used < piece; ++done) {
            const ByteRange& range = ranges[done];
            const std::int64_t end = std::min(range.start + range.length, size);
            if (range.start < 0 || range.start >= end) {
                continue;
            }
            entries[used].VirtualAddress =
                const_cast<char*>(static_cast<const char*>(view.base)) + range.start;
            entries[used].NumberOfBytes = static_cast<SIZE_T>(end - range.start);
            ++used;
        }
        if (used > 0 && !prefetch(GetCurrentProcess(), used, entries, 0)) {
            return false;
        }
    }
    return true;
}

std::optional<bool> in_memory(std::intptr_t, std::int64_t, std::int64_t, FileView&) {
    // Windows tells which pages a process uses, not which the file cache holds.
    return std::nullopt;
}

void close_view(FileView& view) {
    if (view.base != nullptr) {
        UnmapViewOfFile(view.base);
        view.base = nullptr;
    }
    if (view.mapping != no_handle) {
        CloseHandle(handle_of(view.mapping));
        view.mapping = no_handle;
    }
}

Status write_all(std::intptr_t handle, std::int64_t position, const void* buffer,
                 std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(buffer));
    std::size_t done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, max_transfer));
        DWORD written = 0;
        const NTSTATUS status =
            transfer(true, handle_of(handle), position + static_cast<std::int64_t>(done),
                     bytes + done, want, written);
        if (status < 0) {
            return from_status(status);
        }
        if (written == 0) {
            return from_error(ERROR_DISK_FULL);
        }
        done += written;
    }
    return {};
}

Status size(std::intptr_t handle, std::int64_t& size) {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(handle_of(handle), &value)) {
        return last_error();
    }
    size = value.QuadPart;
    return {};
}

// Moves the end of the file without touching the file pointer: a smaller length cuts the file off,
// a larger one extends it.
Status set_length(std::intptr_t handle, std::int64_t length) {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(handle_of(handle), FileEndOfFileInfo, &info, sizeof info)) {
        return last_error();
    }
    return {};
}

Status sync(std::intptr_t handle) {
    return FlushFileBuffers(handle_of(handle)) ? Status{} : last_error();
}

Status try_lock(std::intptr_t handle) {
    // One byte at 1 TiB is locked. Windows allows a lock past the end of the file, and the file
    // does not grow by it. LOCKFILE_FAIL_IMMEDIATELY makes the call return at once instead of
    // waiting for the other holder.
    OVERLAPPED overlapped = at(lock_offset);
    if (!LockFileEx(handle_of(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &overlapped)) {
        const DWORD error = GetLastError();
        return Status::failure(Problem::busy, message_of(error));
    }
    return {};
}

// Copies upwards through a buffer of at most 1 MiB: 2.5 MiB take passes of 1, 1 and 0.5 MiB.
// `count` must not be negative, since it sizes the buffer. Within one file, overlapping ranges
// with `to` above `from` and a count beyond one buffer would read bytes already overwritten.
Status copy(std::intptr_t from_handle, std::int64_t from, std::intptr_t to_handle, std::int64_t to,
            std::int64_t count, std::int64_t& copied) {
    copied = 0;
    std::vector<unsigned char> buffer(
        static_cast<std::size_t>(std::min<std::int64_t>(count, std::int64_t{1} << 20)));
    while (copied < count) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(count - copied, buffer.size()));
        std::size_t got = 0;
        Status read = read_some(from_handle, from + copied, buffer.data(), want, got);
        if (!read.ok()) {
            return read;
        }
        // The source ended before `count` bytes. That is a success, so the caller has to compare
        // `copied` with `count`.
        if (got == 0) {
            return {};
        }
        Status written = write_all(to_handle, to + copied, buffer.data(), got);
        if (!written.ok()) {
            return written;
        }
        // Counted only once the whole piece is written, so after a failure `copied` covers just
        // the pieces known to be complete.
        copied += static_cast<std::int64_t>(got);
    }
    return {};
}

void close(std::intptr_t handle) {
    CloseHandle(handle_of(handle));
}

Status open_regular(const std::string& path, Access access, std::intptr_t& handle,
                    std::int64_t* size) {
    const std::wstring wide = widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Status::failure(Problem::not_regular, "it is a directory");
    }
    const DWORD desired = access == Access::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    HANDLE file = CreateFileW(wide.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return Status::failure(Problem::not_regular, "it is not a regular file");
    }
    if (size != nullptr) {
        LARGE_INTEGER value{};
        if (!GetFileSizeEx(file, &value)) {
            Status status = last_error();
            CloseHandle(file);
            return status;
        }
        *size = value.QuadPart;
    }
    handle = to_intptr(file);
    return {};
}

Status create_new(const std::string& path, std::intptr_t& handle) {
    // CREATE_NEW fails on any existing name, a link included.
    HANDLE file =
        CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    handle = to_intptr(file);
    return {};
}

// False means that the attributes could not be read: a path that access rights hide gives the same
// answer as a missing one.
bool entry_exists(const std::string& path) {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

EntryKind entry_kind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return EntryKind::missing;
    }
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::link
           : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::directory
           : (attributes & FILE_ATTRIBUTE_DEVICE) != 0      ? EntryKind::other
                                                            : EntryKind::regular;
}

bool names_ignore_case() {
    return true;
}

Status remove_file(const std::string& path) {
    return DeleteFileW(widen(path).c_str()) ? Status{} : last_error();
}

// Without MOVEFILE_REPLACE_EXISTING a taken target name makes the move fail with Problem::exists.
// MOVEFILE_COPY_ALLOWED is left out as well, so a file move to another volume fails instead of
// becoming a copy and a delete.
Status move_without_replacing(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH)
               ? Status{}
               : last_error();
}

Status move_replacing(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? Status{}
               : last_error();
}

namespace {

// What file systems answer that cannot flush a folder, or refuse to open one
// for it; their names are as durable as they make them.
bool directory_flush_refused(DWORD error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_PARAMETER;
}

} // namespace

Status sync_directory(const std::string& path) {
    // MOVEFILE_WRITE_THROUGH promises only for moves made as a copy; the folder's
    // own entries are flushed through a handle on the folder, which needs write access.
    HANDLE folder = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return directory_flush_refused(error) ? Status{} : from_error(error);
    }
    const bool flushed = FlushFileBuffers(folder) != 0;
    // Taken before CloseHandle can replace it. The value has a meaning only when `flushed` is
    // false, which is why the return tests `flushed` first.
    const DWORD error = GetLastError();
    CloseHandle(folder);
    return flushed || directory_flush_refused(error) ? Status{} : from_error(error);
}

namespace {

// Asking for no access rights lets the identity be read even while another program holds the file
// without sharing, and FILE_FLAG_BACKUP_SEMANTICS lets folders open too. Links are followed, so a
// symbolic link has the identity of its target.
Status identity_of(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE handle =
        CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    // Built while the failed call's error is still current, before the handle is closed.
    Status status = ok ? Status{} : last_error();
    CloseHandle(handle);
    return status;
}

} // namespace

Status can_write_in(const std::string& directory) {
    const std::wstring path = widen(directory);
    // Asking for the rights to add and delete files opens the folder, nothing more.
    HANDLE folder = CreateFileW(path.c_str(), FILE_ADD_FILE | FILE_DELETE_CHILD,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    CloseHandle(folder);
    // Rights on the folder do not tell whether the volume is read-only, so its flags are looked up
    // separately. When either query fails, the folder still counts as writable, as its rights
    // allowed the open.
    std::vector<wchar_t> volume(path.size() + 2);
    DWORD flags = 0;
    if (GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size())) &&
        GetVolumeInformationW(volume.data(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME) != 0) {
        return from_error(ERROR_WRITE_PROTECT);
    }
    return {};
}

Status same_entry(const std::string& a, const std::string& b, bool& same) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    Status status = identity_of(a, first);
    if (!status.ok()) {
        return status;
    }
    status = identity_of(b, second);
    if (!status.ok()) {
        return status;
    }
    // A file index is unique only within its volume, so the serial number has to match too. Two
    // hard links to one file compare as the same. `same` is left untouched when either path cannot
    // be opened.
    same = first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
    return {};
}

std::string current_directory() {
    // Without a buffer the call returns the length with the terminator, and after a successful
    // copy the length without it: 5 and then 4 for "C:\a". A second result of `length` or more
    // means that the directory changed to a longer one in between, and gives an empty string.
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0) {
        return {};
    }
    std::wstring buffer(length, L'\0');
    const DWORD written = GetCurrentDirectoryW(length, buffer.data());
    return written == 0 || written >= length ? std::string() : narrow(buffer.data(), written);
}

// Works on the text and the current directory alone, so the path need not exist. When Windows
// cannot resolve it, the path comes back as it was given.
std::string full_path(const std::string& path) {
    const std::wstring wide = widen(path);
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
        if (length == 0) {
            return path;
        }
        if (length < buffer.size()) {
            return narrow(buffer.data(), length);
        }
        // For a buffer too small, the returned length is the size needed, terminator included.
        buffer.resize(length);
    }
}

std::string utf8_from_ansi(const std::string& text) {
    // The system's ANSI code page, which editors save "ANSI" text in; the
    // process's own is UTF-8 by its manifest.
    DWORD code_page = 0;
    // LOCALE_RETURN_NUMBER makes the call store a DWORD in what is otherwise a text buffer, whose
    // size counts in wchar_t: 4 / 2 = 2. Empty text, a failed lookup and a system page that is
    // already UTF-8 all give an empty result.
    if (text.empty() ||
        GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&code_page),
                       sizeof code_page / sizeof(wchar_t)) == 0 ||
        code_page == 0 || code_page == CP_UTF8) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call only measures. MB_ERR_INVALID_CHARS makes it fail on bytes the code page does
    // not define, so such text gives an empty result instead of replacement characters.
    const int length =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return narrow(wide.data(), wide.size());
}

Status create_private_directory(std::string& path) {
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
        return last_error();
    }
    // A name nobody can have chosen before; CreateDirectoryW fails on a taken one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id keeps running processes apart; the counter and the attempt number
        // separate tries within one. Process 1234 with counter 5000 on attempt 2 tries
        // "cdrm_inspect_1234_5002".
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        const std::string candidate = narrow(base, length) + "cdrm_inspect_" +
                                      std::to_string(GetCurrentProcessId()) + "_" +
                                      std::to_string(counter.QuadPart + attempt);
        if (CreateDirectoryW(widen(candidate).c_str(), nullptr)) {
            path = candidate;
            return {};
        }
        // Another name helps only when this one was taken; other errors would come back on each
        // attempt. `path` stays unchanged unless a folder was made.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return last_error();
        }
    }
    return from_error(ERROR_ALREADY_EXISTS);
}

Status make_directory(const std::string& path) {
    return CreateDirectoryW(widen(path).c_str(), nullptr) ? Status{} : last_error();
}

// RemoveDirectoryW takes only an empty folder, so the contents must be deleted first.
Status remove_directory(const std::string& path) {
    return RemoveDirectoryW(widen(path).c_str()) ? Status{} : last_error();
}

Status lock_directory(const std::string& path, std::intptr_t& handle) {
    // A file that nobody may share, which the system deletes when its handle
    // closes, also when the process is killed. Only a power cut leaves one
    // behind; that one no run holds, so it is opened the same way and taken over.
    const std::wstring lock_path = widen(path + "\\cdrm_injector.lock");
    constexpr DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
    constexpr DWORD flags = FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT;
    // A lock file that its run deletes between the two opens is made afresh.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Share mode 0 makes each later open fail while this handle lives, and CREATE_NEW lets
        // just one of several runs create the file.
        HANDLE lock =
            CreateFileW(lock_path.c_str(), access, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | flags, nullptr);
        if (lock == INVALID_HANDLE_VALUE) {
            Status created = last_error();
            if (created.problem() != Problem::exists) {
                return created;
            }
            // The name was taken. If a live run holds the file, this open meets a sharing
            // violation and gives busy; a leftover file opens and becomes this run's lock; a file
            // deleted in the meantime gives not_found and starts another attempt.
            lock =
                CreateFileW(lock_path.c_str(), access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
        }
        if (lock != INVALID_HANDLE_VALUE) {
            handle = to_intptr(lock);
            return {};
        }
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            return Status::failure(Problem::busy, "another run holds it");
        }
        const Status opened = Status::failure(
            problem_of(error, RtlGetLastNtStatus() == status_delete_pending), message_of(error));
        if (opened.problem() != Problem::not_found) {
            return opened;
        }
    }
    return Status::failure(Problem::busy, "other runs keep taking it");
}

// Closing is all it takes: FILE_FLAG_DELETE_ON_CLOSE from lock_directory removes the lock file
// along with the handle.
void unlock_directory(std::intptr_t handle) {
    CloseHandle(handle_of(handle));
}

// `milliseconds` must not be negative: -1 would turn into INFINITE and Sleep would not return.
void pause(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}

char path_separator() {
    return '\\';
}

std::string_view text_line_break() {
    return "\r\n";
}

} // namespace cdrm::platform::native
