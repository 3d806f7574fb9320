/*
 * Converts text between UTF-8 and UTF-16 through the Windows API and turns a system error code
 * into readable UTF-8. Both conversions run in two passes, one that measures and one that fills a
 * string of that size, and both return an empty string for empty input. The error text arrives as
 * UTF-16 and goes through the same narrowing before its end is trimmed.
 */
#include "platform/windows/utf16.h"

#include <windows.h>

#include <string>

namespace cdrm::platform {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    // Without an output buffer the call only returns the number of wide characters needed. The
    // explicit input size means no terminator is counted.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, result.data(), length);
    return result;
}

std::string narrow(const wchar_t* utf16, std::size_t length) {
    if (length == 0) {
        return {};
    }
    const int size = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, utf16, size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, size, result.data(), bytes, nullptr, nullptr);
    return result;
}

std::string system_message(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? narrow(text, length) : std::string();
    // The system allocated this buffer, so it is released with LocalFree, once narrow has copied
    // the text.
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) {
        // Reached when the lookup gave no text or trimming removed all of it, so the result is
        // never empty.
        message = "system error " + std::to_string(error);
    }
    // Some messages name their subject with an insert the system leaves to the caller.
    for (std::size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1")) {
        message.replace(at, 2, "it");
    }
    return message;
}

} // namespace cdrm::platform
