// What a person reads: standard output and standard error. Text is UTF-8 inside;
// a console gets it as characters, whatever its code page, and a file or a pipe
// gets the UTF-8 bytes.
#pragma once

#include <string_view>

namespace cdrm::platform {

enum class StandardStream { output, errors };

/// True when the stream is a console a person watches (a terminal on POSIX).
[[nodiscard]] bool is_console(StandardStream stream);

/// Writes UTF-8 `text` to the stream. On Windows a console gets it through
/// WriteConsoleW; anything else goes through the C runtime's stream (text mode
/// on Windows). What the C runtime was given before stays before it.
void write_standard(StandardStream stream, std::string_view text);

} // namespace cdrm::platform
