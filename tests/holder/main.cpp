// Holds a file the way another program does, until the test lets it go:
//
//     test_holder <file> <ready> <release>
//
// On Windows the file is opened with share mode 0, as a running game or a virus
// scan may hold it, so that no other open succeeds. On POSIX it takes the
// exclusive lock that another run of the tool takes. Once it holds the file it
// writes "held" to <ready> (or why it could not), then waits until <release>
// appears. The test has no pipe to its standard input, hence the file.
#include "platform/files.h"
#include "platform/process.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/windows/utf16.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#endif

namespace {

// An unreleased holder (its test failed half way) must not stay for ever.
constexpr int max_polls = 6000;

#ifdef _WIN32
struct Hold {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Hold() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

std::string hold(const std::string& path, Hold& held) {
    held.handle = CreateFileW(cdrm::platform::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return held.handle == INVALID_HANDLE_VALUE
               ? "CreateFileW failed with error " + std::to_string(GetLastError())
               : "held";
}

void pause_briefly() {
    Sleep(20);
}
#else
struct Hold {
    int fd = -1;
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

// Written under another name first, so that the test never reads half of it.
void tell(const std::string& ready, const std::string& text) {
    const std::string partial = ready + ".partial";
    cdrm::platform::Result<cdrm::platform::File> file = cdrm::platform::create_new(partial);
    if (file.ok()) {
        (void)file.value->write_all(0, text.data(), text.size());
        file.value->close();
        (void)cdrm::platform::move_without_replacing(partial, ready);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = cdrm::platform::command_line_arguments(argc, argv);
    if (arguments.size() != 4) {
        return 2;
    }
    Hold held;
    const std::string state = hold(arguments[1], held);
    tell(arguments[2], state);
    if (state != "held") {
        return 1;
    }
    for (int poll = 0; poll < max_polls && !cdrm::platform::entry_exists(arguments[3]); ++poll) {
        pause_briefly();
    }
    return 0;
}
