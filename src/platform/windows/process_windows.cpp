#include "platform/process.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <shellapi.h>

namespace cdrm::platform {
namespace {

// Quotes one argument so that the C runtime of the started program splits it
// back into exactly this text, blanks, quotes and backslashes included.
void append_quoted(std::wstring& command_line, const std::wstring& argument) {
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
        if (length < size) {
            return narrow(buffer.data(), length);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(narrow(wide[i], wcslen(wide[i])));
    }
    LocalFree(wide);
    return result;
}

int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const RunOptions& options) {
    const std::wstring application = widen(program);
    std::wstring command_line;
    append_quoted(command_line, application);
    for (const std::string& argument : arguments) {
        command_line += L' ';
        append_quoted(command_line, widen(argument));
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE err = INVALID_HANDLE_VALUE;
    const bool redirect = !options.stdout_path.empty() || !options.stderr_path.empty();
    if (redirect) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        out =
            options.stdout_path.empty() ? INVALID_HANDLE_VALUE : create_output(options.stdout_path);
        err =
            options.stderr_path.empty() ? INVALID_HANDLE_VALUE : create_output(options.stderr_path);
        startup.hStdOutput = out != INVALID_HANDLE_VALUE ? out : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = err != INVALID_HANDLE_VALUE ? err : GetStdHandle(STD_ERROR_HANDLE);
    }
    const std::wstring directory = widen(options.working_directory);

    PROCESS_INFORMATION process{};
    int status = -1;
    if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                       redirect ? TRUE : FALSE, 0, nullptr,
                       directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) {
            status = static_cast<int>(code);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (out != INVALID_HANDLE_VALUE) {
        CloseHandle(out);
    }
    if (err != INVALID_HANDLE_VALUE) {
        CloseHandle(err);
    }
    return status;
}

} // namespace cdrm::platform
