#include "support/console.h"

#include <cstdarg>
#include <cstdio>

namespace cdrm {

void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

void say_text(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void flush_console() {
    std::fflush(stdout);
}

} // namespace cdrm
