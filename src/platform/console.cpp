#include "platform/console.h"

#include "platform/native_files.h"

#include <cstdio>

namespace cdrm::platform {
namespace {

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
    return native::is_console(stream == StandardStream::errors);
}

void write_standard(StandardStream stream, std::string_view text) {
    if (!native::write_console(stream == StandardStream::errors, text)) {
        write_bytes(stream, text);
    }
}

} // namespace cdrm::platform
