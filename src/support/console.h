// Everything the tool says goes to standard output, in program order; a console
// shows every character of it (see platform/console.h).
#pragma once

#include <string>
#include <string_view>

namespace cdrm {

/// printf-style output to standard output.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Text as it stands, for the pieces that are written without a format.
void say_text(std::string_view text);

/// Text for the error stream, as it stands; never captured.
void say_error_text(std::string_view text);

/// Hands what was said so far to the system, before a step that may take long
/// or start another program.
void flush_console();

/// While it lives, what the tool says goes into `sink` instead, for a caller
/// that shows it in a form of its own. One thread only.
class ConsoleCapture {
public:
    explicit ConsoleCapture(std::string& sink);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

private:
    std::string* previous_;
};

} // namespace cdrm
