/*
 * Tells whether the standard streams are terminals and writes text to standard error directly
 * through its descriptor, going on after partial writes.
 */
#include "platform/error_console.h"

#include <unistd.h>

#include <cerrno>

namespace cdrm::platform {

bool error_is_console() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool output_is_console() {
    return ::isatty(STDOUT_FILENO) == 1;
}

void write_to_error_console(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Nobody is told of a failure: the rest is dropped.
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace cdrm::platform
