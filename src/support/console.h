// Everything the tool says goes to standard output, in program order.
#pragma once

#include <string_view>

namespace cdrm {

/// printf-style output to standard output.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Text as it stands, for the pieces that are written without a format.
void say_text(std::string_view text);

/// Hands what was said so far to the system, before a step that may take long
/// or start another program.
void flush_console();

} // namespace cdrm
