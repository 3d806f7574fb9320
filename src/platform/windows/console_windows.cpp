#include "platform/native_files.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace cdrm::platform::native {
namespace {

HANDLE handle_of(bool errors) {
    return GetStdHandle(errors ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool console_handle(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

} // namespace

// A program's standard handles stay what they were at its start.
bool is_console(bool errors) {
    static const bool output = console_handle(handle_of(false));
    static const bool error = console_handle(handle_of(true));
    return errors ? error : output;
}

bool write_console(bool errors, std::string_view text) {
    if (!is_console(errors)) {
        return false;
    }
    // UTF-8 bytes written to a console are read in its code page, which is
    // rarely UTF-8: "Ü" would show as two other characters.
    std::fflush(stdout);
    std::fflush(stderr);
    const std::wstring wide = widen(std::string(text));
    const HANDLE handle = handle_of(errors);
    // Some consoles take no more than about 64 KiB in one call.
    constexpr std::size_t piece = 8192;
    for (std::size_t at = 0; at < wide.size();) {
        const DWORD count = static_cast<DWORD>(std::min(piece, wide.size() - at));
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide.data() + at, count, &written, nullptr) || written == 0) {
            break;
        }
        at += written;
    }
    return true;
}

} // namespace cdrm::platform::native
