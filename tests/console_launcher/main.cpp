// Starts a program the way Explorer does on a double-click, in a console of its
// own, and tells whether it waits for Enter before it ends:
//
//     test_console_launcher <output> <program> [arguments...]
//
// The program's standard output and error go to the new file <output>; its
// standard input is a pipe, on which the launcher sends a line break once the
// program has asked for Enter and is seen still running a moment later. It
// prints one line: "waited for Enter, then ended with exit status N", or what
// happened instead. Windows only.
#include "platform/process.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr DWORD poll_ms = 20;
constexpr int max_polls = 1000;
// How long a program that asked for Enter must keep running to count as waiting.
constexpr DWORD still_running_ms = 300;

std::wstring quoted(const std::wstring& argument) {
    // The tests pass plain paths and words: no quote, no trailing backslash.
    return L"\"" + argument + L"\"";
}

std::string text_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int report(const std::string& what) {
    std::printf("%s\n", what.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = cdrm::platform::command_line_arguments(argc, argv);
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: test_console_launcher <output> <program> [arguments...]\n");
        return 2;
    }
    const std::string& output_path = arguments[1];
    std::wstring command_line = quoted(cdrm::platform::widen(arguments[2]));
    for (std::size_t i = 3; i < arguments.size(); ++i) {
        command_line += L" " + quoted(cdrm::platform::widen(arguments[i]));
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output = CreateFileW(cdrm::platform::widen(output_path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    if (output == INVALID_HANDLE_VALUE || !CreatePipe(&input_read, &input_write, &inherit, 0) ||
        !SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0)) {
        return report("could not prepare the output file and the pipe (error " +
                      std::to_string(GetLastError()) + ")");
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &startup, &process)) {
        return report("could not start the program (error " + std::to_string(GetLastError()) + ")");
    }
    CloseHandle(process.hThread);
    CloseHandle(input_read);
    CloseHandle(output);

    DWORD status = 0;
    int polls = 0;
    while (text_of(output_path).find("Press Enter") == std::string::npos) {
        if (WaitForSingleObject(process.hProcess, poll_ms) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &status);
            return report("ended without asking for Enter, with exit status " +
                          std::to_string(status));
        }
        if (++polls == max_polls) {
            TerminateProcess(process.hProcess, 1);
            return report("never asked for Enter");
        }
    }
    if (WaitForSingleObject(process.hProcess, still_running_ms) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &status);
        return report("asked for Enter but ended without it, with exit status " +
                      std::to_string(status));
    }
    DWORD written = 0;
    WriteFile(input_write, "\r\n", 2, &written, nullptr);
    CloseHandle(input_write);
    if (WaitForSingleObject(process.hProcess, poll_ms * max_polls) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        return report("did not end after Enter");
    }
    GetExitCodeProcess(process.hProcess, &status);
    return report("waited for Enter, then ended with exit status " + std::to_string(status));
}
