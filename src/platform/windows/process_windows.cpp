#include "platform/process.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace cdrm::platform {
namespace {

// Quotes one argument so that the C runtime of the started program splits it
// back into exactly this text, blanks, quotes and backslashes included.
void append_quoted(std::wstring& command_line, const std::wstring& argument) {
    // Backslashes alone need no quoting, since they are special only before a quote. An empty
    // argument does need it, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        command_line += argument;
        return;
    }
    command_line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled and one more escapes the quote itself: a\"b,
            // with one backslash, is written as "a\\\"b" with three.
            command_line.append(backslashes * 2 + 1, L'\\');
        } else {
            command_line.append(backslashes, L'\\');
        }
        backslashes = 0;
        command_line += c;
    }
    command_line.append(backslashes * 2, L'\\');
    command_line += L'"';
}

HANDLE create_output(const std::string& path) {
    // TRUE makes the handle inheritable; without it the child could not use the handle as its
    // output.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::string executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return {};
        }
        // A path that does not fit is cut off and reported with a length equal to `size`, so only
        // a shorter one is known to be whole.
        if (length < size) {
            return narrow(buffer.data(), length);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    // Splits the UTF-16 command line anew, because argv has already been converted to a narrow
    // code page that may lack some characters. argv serves when the split fails.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(narrow(wide[i], wcslen(wide[i])));
    }
    // CommandLineToArgvW puts the pointers and their texts into one block, so a single call frees
    // them all.
    LocalFree(wide);
    return result;
}

namespace {

void close_if_open(std::intptr_t& handle) {
    // INVALID_HANDLE_VALUE is -1 as an integer, so an output that was not opened is skipped.
    if (handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle));
        handle = -1;
    }
}

// An exit code of the error severity is an exception that ended the program
// (0xC0000005 for an access violation), not a status it chose.
bool is_exception_code(DWORD code) {
    // Both top bits have to be set: 0x80000003 has only one of them and counts as an ordinary
    // exit.
    return (code & 0xC0000000u) == 0xC0000000u;
}

} // namespace

void StartedProgram::release() {
    if (process_ != -1) {
        (void)wait();
    }
    close_if_open(out_);
    close_if_open(err_);
}

ProgramOutcome StartedProgram::wait() {
    ProgramOutcome outcome;
    if (process_ == -1) {
        outcome.reason = failure_.empty() ? "it was not started" : failure_;
        return outcome;
    }
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    // Asked while the handle is still open. Closing it next sets process_ to -1, so release has
    // nothing left to wait for.
    const bool known = GetExitCodeProcess(process, &code) != 0;
    close_if_open(process_);
    close_if_open(out_);
    close_if_open(err_);
    if (!known) {
        outcome.reason = "its exit code could not be read";
        return outcome;
    }
    outcome.status = code;
    outcome.kind = is_exception_code(code) ? ProgramOutcome::Kind::ended_abnormally
                                           : ProgramOutcome::Kind::exited;
    if (is_exception_code(code)) {
        char text[32];
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
        outcome.reason = text;
    }
    return outcome;
}

StartedProgram start_program(const std::string& program, const std::vector<std::string>& arguments,
                             const RunOptions& options) {
    StartedProgram started;
    const std::wstring application = widen(program);
    std::wstring command_line;
    append_quoted(command_line, application);
    for (const std::string& argument : arguments) {
        command_line += L' ';
        append_quoted(command_line, widen(argument));
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    const bool redirect = !options.stdout_path.empty() || !options.stderr_path.empty();
    if (redirect) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        HANDLE out =
            options.stdout_path.empty() ? INVALID_HANDLE_VALUE : create_output(options.stdout_path);
        HANDLE err =
            options.stderr_path.empty() ? INVALID_HANDLE_VALUE : create_output(options.stderr_path);
        started.out_ = reinterpret_cast<std::intptr_t>(out);
        started.err_ = reinterpret_cast<std::intptr_t>(err);
        startup.hStdOutput = out != INVALID_HANDLE_VALUE ? out : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = err != INVALID_HANDLE_VALUE ? err : GetStdHandle(STD_ERROR_HANDLE);
    }
    const std::wstring directory = widen(options.working_directory);

    // The caller's environment with the extra entries, as the block CreateProcessW takes.
    std::wstring environment;
    if (!options.environment.empty()) {
        // An entry given replaces the caller's of that name, whatever its case.
        const auto given = [&options](const std::wstring& entry) {
            const std::wstring name = entry.substr(0, entry.find(L'=', 1) + 1);
            for (const std::string& added : options.environment) {
                const std::wstring wide = widen(added);
                if (wide.size() >= name.size() &&
                    _wcsnicmp(wide.c_str(), name.c_str(), name.size()) == 0) {
                    return true;
                }
            }
            return false;
        };
        wchar_t* inherited = GetEnvironmentStringsW();
        for (const wchar_t* entry = inherited; entry != nullptr && *entry != L'\0';
             entry += wcslen(entry) + 1) {
            if (!given(entry)) {
                environment.append(entry);
                environment.push_back(L'\0');
            }
        }
        if (inherited != nullptr) {
            FreeEnvironmentStringsW(inherited);
        }
        for (const std::string& entry : options.environment) {
            environment += widen(entry);
            environment.push_back(L'\0');
        }
        environment.push_back(L'\0');
    }

    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                        redirect ? TRUE : FALSE,
                        environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : environment.data(),
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        started.failure_ = system_message(GetLastError());
        close_if_open(started.out_);
        close_if_open(started.err_);
        return started;
    }
    CloseHandle(process.hThread);
    started.process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
    return started;
}

bool alone_in_console() {
    // A console opened from a command prompt also lists the prompt itself.
    DWORD processes[2];
    // The call returns how many processes share the console even when they exceed the array, so
    // two slots suffice to tell one from more. Without a console it returns 0, which gives false.
    return GetConsoleProcessList(processes, 2) == 1;
}

void end_process_now(int status) {
    // TerminateProcess runs no exit handlers and no DLL detach code. _Exit stands behind it
    // because this function must not return.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

void say_and_end_now(const char* line, int status) {
    char text[256];
    DWORD length = 0;
    for (; line[length] != '\0' && length + 2 < sizeof text; ++length) {
        text[length] = line[length];
    }
    text[length++] = '\r';
    text[length++] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
    end_process_now(status);
}

} // namespace cdrm::platform
