// Everything the tool says goes to standard output, in program order.
#pragma once

#include <string_view>

namespace cdrm {

/// printf-style output to standard output.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Text as it stands, for the pieces that are written without a format.
void say_text(std::string_view text);

} // namespace cdrm
