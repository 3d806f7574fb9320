// Standard error as a console, for a line that is rewritten in place while a
// long step runs. Nothing here is part of what the tools say: that goes to
// standard output (support/console.h).
#pragma once

#include <string_view>

namespace cdrm::platform {

/// True when standard error is a console (a terminal), not a file or a pipe.
bool error_is_console();

/// True when standard output is a console too.
bool output_is_console();

/// Writes ASCII text to standard error at once, unbuffered; carriage returns
/// move to the line's start, as on any console.
void write_to_error_console(std::string_view text);

} // namespace cdrm::platform
