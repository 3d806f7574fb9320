// Holds files the way other programs do, until the test lets them go:
//
//     test_holder <file> <ready> <release>
//     test_holder --once-made <file> <until> <ready> <release>
//     test_holder --scan <folder> <seed> <ready> <release> <report>
//     test_holder --no-delete <file> <ready> <release>
//
// On Windows a file is held by opening it with share mode 0, as a running game or
// a virus scan may hold it, so that no other open, move or deletion succeeds. On
// POSIX the first form takes the exclusive lock that another run of the tool
// takes; the other two are Windows conditions and answer "not here".
//
// The first form holds <file> at once. --once-made waits until <file> exists and
// its maker has closed it, holds it, and lets go after <until> milliseconds, or,
// when <until> is a program's path, once that program has started and ended; it
// exits with 3 when the program never ran. --scan is a resident scanner: it opens
// every file made or changed in <folder> for 50 to 300 ms (chosen by <seed>), one
// after the other, as soon as the file's maker lets it, and on release writes to
// <report> how many files it held and their names.
//
// --no-delete holds <file> open for reading and writing by others too, but not
// for deletion, as an indexer or a sync client may: the file can be read, not
// removed (Windows only).
//
// Each form writes "held" (or "watching", or why it could not) to <ready> once it
// is in place, then works until <release> appears. The test has no pipe to its
// standard input, hence the files.
#include "platform/files.h"
#include "platform/process.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/windows/utf16.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#endif

namespace {

namespace platform = cdrm::platform;

// An unreleased holder (its test failed half way) must not stay for ever.
constexpr int max_polls = 6000;

// Written under another name first, so that the test never reads half of it.
void tell(const std::string& ready, const std::string& text) {
    const std::string partial = ready + ".partial";
    platform::Result<platform::File> file = platform::create_new(partial);
    if (file.ok()) {
        (void)file.value->write_all(0, text.data(), text.size());
        file.value->close();
        (void)platform::move_without_replacing(partial, ready);
    }
}

bool released(const std::string& release) {
    return platform::entry_exists(release);
}

#ifdef _WIN32
struct Hold {
    HANDLE handle = INVALID_HANDLE_VALUE;
    Hold() = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { let_go(); }
    bool held() const { return handle != INVALID_HANDLE_VALUE; }
    void let_go() {
        if (held()) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }
};

// One try, without waiting: another program's hold is this program's failure.
bool try_hold(const std::wstring& path, Hold& held) {
    held.handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return held.held();
}

std::string hold(const std::string& path, Hold& held) {
    held.handle = CreateFileW(platform::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return held.held() ? "held" : "CreateFileW failed with error " + std::to_string(GetLastError());
}

std::string hold_against_deletion(const std::string& path, Hold& held) {
    held.handle =
        CreateFileW(platform::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return held.held() ? "held" : "CreateFileW failed with error " + std::to_string(GetLastError());
}

int hold_against_deletion_until_released(const std::string& path, const std::string& ready,
                                         const std::string& release);

void pause_briefly(DWORD milliseconds = 20) {
    Sleep(milliseconds);
}

// True while a process runs whose executable is the file `program`.
bool running(const std::string& program) {
    const std::string name = program.substr(program.find_last_of("\\/") + 1);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool found = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, platform::widen(name).c_str()) != 0) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        wchar_t image[4096];
        DWORD size = static_cast<DWORD>(std::size(image));
        if (QueryFullProcessImageNameW(process, 0, image, &size)) {
            const platform::Result<bool> same =
                platform::same_entry(platform::narrow(image, size), program);
            found = same.ok() && *same.value;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

int hold_once_made(const std::string& path, const std::string& until, const std::string& ready,
                   const std::string& release) {
    const std::wstring wide = platform::widen(path);
    Hold held;
    // Polled without pause, so that the hold begins as soon as the maker closes the file.
    for (int poll = 0; poll < 30000 && !try_hold(wide, held) && !released(release); ++poll) {
        pause_briefly(1);
    }
    tell(ready, held.held() ? "held" : "the file was never there to hold");
    if (!held.held()) {
        return 1;
    }
    const bool by_time = until.find_first_not_of("0123456789") == std::string::npos;
    if (by_time) {
        Sleep(static_cast<DWORD>(std::atoi(until.c_str())));
        return 0;
    }
    bool seen = false;
    for (int poll = 0; poll < 5000 && !released(release); ++poll) {
        const bool now = running(until);
        if (seen && !now) {
            return 0;
        }
        seen = seen || now;
        pause_briefly(2);
    }
    return seen ? 0 : 3;
}

// A resident scanner: every file made or changed in the folder is opened without
// sharing for a moment, as soon as its maker lets it be opened.
int scan(const std::string& folder, unsigned seed, const std::string& ready,
         const std::string& release, const std::string& report) {
    HANDLE directory =
        CreateFileW(platform::widen(folder).c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        tell(ready, "cannot watch the folder: error " + std::to_string(GetLastError()));
        return 1;
    }
    std::mt19937 random(seed);
    std::uniform_int_distribution<DWORD> moment(50, 300);
    alignas(DWORD) unsigned char buffer[64 * 1024];
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    constexpr DWORD changes =
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
    const auto watch = [&] {
        ResetEvent(overlapped.hEvent);
        return ReadDirectoryChangesW(directory, buffer, sizeof buffer, FALSE, changes, nullptr,
                                     &overlapped, nullptr) != 0;
    };
    bool watching = watch();
    tell(ready, watching ? "watching" : "ReadDirectoryChangesW failed");
    int holds = 0;
    std::string names;
    // Files seen made or changed, tried in turn until they can be opened, as
    // scanners do with a file whose maker still has it open.
    struct Pending {
        std::wstring name;
        ULONGLONG since;
    };
    std::vector<Pending> pending;
    while (watching && !released(release)) {
        if (WaitForSingleObject(overlapped.hEvent, pending.empty() ? 20 : 1) == WAIT_OBJECT_0) {
            DWORD size = 0;
            if (!GetOverlappedResult(directory, &overlapped, &size, FALSE)) {
                break;
            }
            for (DWORD at = 0; size > 0;) {
                const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
                const std::wstring name(change->FileName, change->FileNameLength / sizeof(wchar_t));
                const bool known = std::any_of(pending.begin(), pending.end(),
                                               [&](const Pending& p) { return p.name == name; });
                if (!known && change->Action != FILE_ACTION_REMOVED &&
                    change->Action != FILE_ACTION_RENAMED_OLD_NAME) {
                    pending.push_back({name, GetTickCount64()});
                }
                if (change->NextEntryOffset == 0) {
                    break;
                }
                at += change->NextEntryOffset;
            }
            // Changes that come while a file is held wait in the folder's own buffer.
            watching = watch();
        }
        for (auto next = pending.begin(); next != pending.end();) {
            const std::wstring path = platform::widen(folder) + L"\\" + next->name;
            Hold held;
            if (try_hold(path, held)) {
                ++holds;
                names += platform::narrow(next->name.data(), next->name.size()) + "\n";
                Sleep(moment(random));
            }
            const bool done = held.held() ||
                              GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ||
                              GetTickCount64() - next->since > 2000;
            next = done ? pending.erase(next) : std::next(next);
            if (held.held()) {
                break; // the others are tried again after a look at the folder
            }
        }
    }
    CancelIo(directory);
    CloseHandle(overlapped.hEvent);
    CloseHandle(directory);
    tell(report, std::to_string(holds) + "\n" + names);
    return 0;
}
#else
struct Hold {
    int fd = -1;
    Hold() = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string hold(const std::string& path, Hold& held) {
    // The tests join paths with backslashes, as the tool does.
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    held.fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (held.fd < 0 || ::flock(held.fd, LOCK_EX | LOCK_NB) != 0) {
        return std::string("cannot lock: ") + std::strerror(errno);
    }
    return "held";
}

void pause_briefly() {
    ::usleep(20000);
}
#endif

// Holds `path` the way `take` does, says so in `ready`, and keeps it until
// `release` appears.
int hold_until_released(const std::string& path, const std::string& ready,
                        const std::string& release,
                        std::string (*take)(const std::string&, Hold&) = hold) {
    Hold held;
    const std::string state = take(path, held);
    tell(ready, state);
    if (state != "held") {
        return 1;
    }
    for (int poll = 0; poll < max_polls && !released(release); ++poll) {
        pause_briefly();
    }
    return 0;
}

#ifdef _WIN32
int hold_against_deletion_until_released(const std::string& path, const std::string& ready,
                                         const std::string& release) {
    return hold_until_released(path, ready, release, hold_against_deletion);
}
#endif

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a = platform::command_line_arguments(argc, argv);
    if (a.size() == 4) {
        return hold_until_released(a[1], a[2], a[3]);
    }
    const bool once_made = a.size() == 6 && a[1] == "--once-made";
    const bool scanner = a.size() == 7 && a[1] == "--scan";
    const bool no_delete = a.size() == 5 && a[1] == "--no-delete";
    if (!once_made && !scanner && !no_delete) {
        return 2;
    }
#ifdef _WIN32
    if (no_delete) {
        return hold_against_deletion_until_released(a[2], a[3], a[4]);
    }
    if (once_made) {
        return hold_once_made(a[2], a[3], a[4], a[5]);
    }
    return scan(a[2], static_cast<unsigned>(std::strtoul(a[3].c_str(), nullptr, 10)), a[4], a[5],
                a[6]);
#else
    tell(a[no_delete ? 3 : 4], "not here: Windows holds only");
    return 2;
#endif
}
