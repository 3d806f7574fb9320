#include "platform/console.h"

#include <cstdio>

#include <unistd.h>

namespace cdrm::platform {

bool is_console(StandardStream stream) {
    return ::isatty(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void write_standard(StandardStream stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream == StandardStream::output ? stdout : stderr);
}

} // namespace cdrm::platform
