#include "platform/error_console.h"

#include <windows.h>

#include <string>

namespace cdrm::platform {

namespace {

bool is_console(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

} // namespace

bool error_is_console() {
    return is_console(STD_ERROR_HANDLE);
}

bool output_is_console() {
    return is_console(STD_OUTPUT_HANDLE);
}

void write_to_error_console(std::string_view text) {
    // The console's own call, which takes no code page: the text is ASCII.
    const std::wstring wide(text.begin(), text.end());
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), wide.data(), static_cast<DWORD>(wide.size()),
                  &written, nullptr);
}

} // namespace cdrm::platform
