#include "platform/console.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace cdrm::platform {
namespace {

HANDLE handle_of(StandardStream stream) {
    return GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool console_handle(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// A program's standard handles stay what they were at its start.
bool console_now(StandardStream stream) {
    static const bool output = console_handle(handle_of(StandardStream::output));
    static const bool errors = console_handle(handle_of(StandardStream::errors));
    return stream == StandardStream::output ? output : errors;
}

// Standard error may be buffered too (Windows' C runtime buffers it in a file):
// what goes there is handed on at once, after what standard output holds, so
// that both keep the order of program when they share a file.
void write_bytes(StandardStream stream, std::string_view text) {
    if (stream == StandardStream::output) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

bool is_console(StandardStream stream) {
    return console_now(stream);
}

void write_standard(StandardStream stream, std::string_view text) {
    if (!console_now(stream)) {
        write_bytes(stream, text);
        return;
    }
    // UTF-8 bytes written to a console are read in its code page, which is
    // rarely UTF-8: "Ü" would show as two other characters.
    std::fflush(stdout);
    std::fflush(stderr);
    const std::wstring wide = widen(std::string(text));
    const HANDLE handle = handle_of(stream);
    // Some consoles take no more than about 64 KiB in one call.
    constexpr std::size_t piece = 8192;
    for (std::size_t at = 0; at < wide.size();) {
        const DWORD count = static_cast<DWORD>(std::min(piece, wide.size() - at));
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide.data() + at, count, &written, nullptr) || written == 0) {
            return;
        }
        at += written;
    }
}

} // namespace cdrm::platform
