// Stands in for CDRM.exe in tests. It writes the argument it received to
// "argument.txt" beside itself, then does what "behaviour.txt" there says:
// "wrap" puts "FAKE" before the file's bytes, "delete" removes the file,
// "crash" dies of a segmentation fault (on Windows an access violation),
// "abort" (POSIX only) aborts, and anything else ("keep") leaves it alone. A
// number after a blank, as in "wrap 3", is the exit status; without one it is 0.
#include "platform/files.h"
#include "platform/process.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

std::string read_all(const std::string& path) {
    cdrm::platform::Result<cdrm::platform::File> file =
        cdrm::platform::open_regular(path, cdrm::platform::Access::read);
    if (!file.ok()) {
        return {};
    }
    const cdrm::platform::Result<std::int64_t> size = file.value->size();
    std::string text(size.ok() ? static_cast<std::size_t>(*size.value) : 0, '\0');
    if (!file.value->read_exact(0, text.data(), text.size()).ok()) {
        return {};
    }
    return text;
}

void write_all(const std::string& path, const std::string& text) {
    if (cdrm::platform::entry_exists(path)) {
        (void)cdrm::platform::remove_file(path);
    }
    cdrm::platform::Result<cdrm::platform::File> file = cdrm::platform::create_new(path);
    if (file.ok()) {
        (void)file.value->write_all(0, text.data(), text.size());
    }
}

#ifdef _WIN32
// Ends the process at once with the exception's code as its exit code; without
// the filter Wine would start its debugger, which is slow and leaves processes
// behind.
LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS*) {
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

[[noreturn]] void crash() {
#ifdef _WIN32
    SetUnhandledExceptionFilter(end_with_exception_code);
    // An address the compiler cannot see is null, so that it emits a real store
    // rather than a trap instruction, which would end the program differently.
    volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
#else
    // A core file would land in the tool's working directory, and a
    // sanitizer's handler would turn the signal into an ordinary exit.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
#endif
    std::abort();
}

[[noreturn]] void abort_abnormally() {
#ifndef _WIN32
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#endif
    std::abort();
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = cdrm::platform::command_line_arguments(argc, argv);
    const std::string self = cdrm::platform::executable_path();
    const std::string folder = self.substr(0, self.find_last_of("\\/") + 1);
    std::string received;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        received += (i > 1 ? "\n" : "") + arguments[i];
    }
    write_all(folder + "argument.txt", received);
    if (arguments.size() != 2) {
        return 2;
    }
    const std::string text = read_all(folder + "behaviour.txt");
    const std::size_t blank = text.find(' ');
    const std::string behaviour = text.substr(0, blank);
    const int status = blank == std::string::npos ? 0 : std::atoi(text.c_str() + blank + 1);
    if (behaviour == "wrap") {
        write_all(arguments[1], "FAKE" + read_all(arguments[1]));
    } else if (behaviour == "delete") {
        (void)cdrm::platform::remove_file(arguments[1]);
    } else if (behaviour == "crash") {
        crash();
    } else if (behaviour == "abort") {
        abort_abnormally();
    }
    return status;
}
