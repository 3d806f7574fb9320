#include "support/console.h"

#include "platform/console.h"

#include <cstdarg>
#include <cstdio>

namespace cdrm {
namespace {

std::string* capture = nullptr;

void put(std::string_view text) {
    if (capture != nullptr) {
        capture->append(text);
    } else {
        platform::write_standard(platform::StandardStream::output, text);
    }
}

} // namespace

void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char small[512];
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length >= static_cast<int>(sizeof small)) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.pop_back();
        put(text);
    } else if (length > 0) {
        put(std::string_view(small, static_cast<std::size_t>(length)));
    }
    va_end(arguments);
}

void say_text(std::string_view text) {
    put(text);
}

void say_error_text(std::string_view text) {
    platform::write_standard(platform::StandardStream::errors, text);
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
