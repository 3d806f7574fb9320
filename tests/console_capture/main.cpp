// Runs command lines the way a person pastes them into a console, and writes
// down what that console then shows:
//
//     test_console_capture <output> <code page> <folder> <line> [<folder> <line>...]
//
// Each line runs as cmd runs a line typed at its prompt (cmd /s /c "<line>"),
// in its folder, one after the other, in one console of their own whose code
// page is <code page> (850, say, as on a Western European Windows). Before each
// line the screen is cleared; after it, the screen's text goes to the new file
// <output> as UTF-8, one line per screen line without the blanks at its end,
// after a line "> <line>" and before one "exit status N". The launcher prints
// "ran N lines", or what went wrong. Windows only: the console is a pseudo
// console, which works without a window (also under Wine).
#include "platform/process.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The console's size: wide enough that no message wraps, and high enough for
// every line a command here prints.
constexpr SHORT columns = 1000;
constexpr SHORT rows = 200;

// The inner run finds the lines here, as they would need quoting of their own
// on a command line.
const wchar_t* const lines_variable = L"CDRM_CONSOLE_CAPTURE_LINES";

int report(const std::string& what) {
    std::printf("%s\n", what.c_str());
    return 0;
}

std::string error_text(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

DWORD WINAPI drain(void* pipe) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(static_cast<HANDLE>(pipe), buffer, sizeof buffer, &got, nullptr) && got != 0) {
    }
    return 0;
}

void clear_screen(HANDLE screen) {
    DWORD written = 0;
    FillConsoleOutputCharacterW(screen, L' ', DWORD{columns} * DWORD{rows}, COORD{0, 0}, &written);
    SetConsoleCursorPosition(screen, COORD{0, 0});
}

std::string screen_text(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    const SHORT last = info.dwCursorPosition.X > 0
                           ? info.dwCursorPosition.Y
                           : static_cast<SHORT>(info.dwCursorPosition.Y - 1);
    std::string text;
    for (SHORT y = 0; y <= last; ++y) {
        std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()),
                                    COORD{0, y}, &got);
        line.resize(got);
        while (!line.empty() && line.back() == L' ') {
            line.pop_back();
        }
        text += cdrm::platform::narrow(line.data(), line.size()) + "\n";
    }
    return text;
}

// Inside the console: runs each line and writes down the screen.
int run_lines(const std::string& output_path, UINT code_page,
              const std::vector<std::string>& folders_and_lines) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE keyboard =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE || keyboard == INVALID_HANDLE_VALUE) {
        return 3;
    }
    SetConsoleOutputCP(code_page);
    SetConsoleCP(code_page);
    std::string output;
    for (std::size_t i = 0; i + 1 < folders_and_lines.size(); i += 2) {
        const std::string& line = folders_and_lines[i + 1];
        clear_screen(screen);
        std::wstring command = L"cmd /s /c \"" + cdrm::platform::widen(line) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = keyboard;
        startup.hStdOutput = screen;
        startup.hStdError = screen;
        PROCESS_INFORMATION process{};
        const std::wstring folder = cdrm::platform::widen(folders_and_lines[i]);
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            folder.c_str(), &startup, &process)) {
            return 4;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        output += "> " + line + "\n" + screen_text(screen) + "exit status " +
                  std::to_string(status) + "\n";
    }
    FILE* file = _wfopen(cdrm::platform::widen(output_path).c_str(), L"wb");
    if (file == nullptr) {
        return 5;
    }
    const bool written = std::fwrite(output.data(), 1, output.size(), file) == output.size();
    return std::fclose(file) == 0 && written ? 0 : 5;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = cdrm::platform::command_line_arguments(argc, argv);
    if (arguments.size() == 4 && arguments[1] == "--inside") {
        std::wstring lines(32767, L'\0');
        lines.resize(GetEnvironmentVariableW(lines_variable, lines.data(),
                                             static_cast<DWORD>(lines.size())));
        std::vector<std::string> folders_and_lines;
        const std::string all = cdrm::platform::narrow(lines.data(), lines.size());
        for (std::size_t start = 0; start < all.size();) {
            const std::size_t end = all.find('\n', start);
            folders_and_lines.push_back(all.substr(start, end - start));
            start = end == std::string::npos ? all.size() : end + 1;
        }
        return run_lines(arguments[2], static_cast<UINT>(std::stoul(arguments[3])),
                         folders_and_lines);
    }
    if (arguments.size() < 5 || arguments.size() % 2 == 0) {
        std::fprintf(stderr, "usage: test_console_capture <output> <code page> <folder> <line> "
                             "[<folder> <line>...]\n");
        return 2;
    }
    std::wstring lines;
    for (std::size_t i = 3; i < arguments.size(); ++i) {
        lines += cdrm::platform::widen(arguments[i]) + L"\n";
    }
    SetEnvironmentVariableW(lines_variable, lines.c_str());

    HANDLE keyboard_read = nullptr;
    HANDLE keyboard_write = nullptr;
    HANDLE screen_read = nullptr;
    HANDLE screen_write = nullptr;
    HPCON console = nullptr;
    if (!CreatePipe(&keyboard_read, &keyboard_write, nullptr, 0) ||
        !CreatePipe(&screen_read, &screen_write, nullptr, 0) ||
        CreatePseudoConsole(COORD{columns, rows}, keyboard_read, screen_write, 0, &console) !=
            S_OK) {
        return report(error_text("could not make a console"));
    }
    // The console writes what it shows to this pipe too; it must never fill up.
    HANDLE drainer = CreateThread(nullptr, 0, drain, screen_read, 0, nullptr);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                   sizeof console, nullptr, nullptr)) {
        return report(error_text("could not attach the console"));
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = list;
    // No handles of this program's: the inner run opens the console's own.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    const std::wstring self = cdrm::platform::widen(cdrm::platform::executable_path());
    std::wstring command = L"\"" + self + L"\" --inside \"" + cdrm::platform::widen(arguments[1]) +
                           L"\" " + cdrm::platform::widen(arguments[2]);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &process)) {
        return report(error_text("could not start the inner run"));
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ClosePseudoConsole(console);
    CloseHandle(screen_write);
    WaitForSingleObject(drainer, 5000);
    if (status != 0) {
        return report("the inner run ended with exit status " + std::to_string(status));
    }
    return report("ran " + std::to_string((arguments.size() - 3) / 2) + " lines");
}
