/*
 * Sends program output to standard output or, while a capture is active, to the end of a caller's
 * string. One shared pointer chooses the target for the output functions. A capture saves the
 * pointer's old value and restores it on destruction, so captures nest if they end in reverse
 * order.
 */
#include "support/console.h"

#include "support/text.h"

#include <cstdarg>
#include <cstdio>

namespace cdrm {
namespace {

std::string* capture = nullptr;

} // namespace

void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    if (capture != nullptr) {
        va_list copy;
        // Formatting uses up an argument list, so the measuring pass gets a copy and the original
        // stays usable.
        va_copy(copy, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (length > 0) {
            // One extra byte takes the terminator vsnprintf writes; pop_back then drops it.
            std::string text(static_cast<std::size_t>(length) + 1, '\0');
            std::vsnprintf(text.data(), text.size(), format, arguments);
            text.pop_back();
            *capture += text;
        }
    } else {
        std::vprintf(format, arguments);
    }
    va_end(arguments);
}

void say_text(std::string_view text) {
    if (capture != nullptr) {
        capture->append(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void flush_console() {
    if (capture == nullptr) {
        std::fflush(stdout);
    }
}

ConsoleCapture::ConsoleCapture(std::string& sink) : previous_(capture) {
    capture = &sink;
}

ConsoleCapture::~ConsoleCapture() {
    capture = previous_;
}

} // namespace cdrm
