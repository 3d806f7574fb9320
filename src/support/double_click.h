// A program started by a double-click has a console window to itself, which
// closes as soon as the program ends: whatever it said would flash and vanish.
#pragma once

#include <string>

namespace cdrm {

/// When this program has its console to itself (see platform::alone_in_console),
/// says what it is: `name` and `what` ("puts ... and takes it out again"),
/// that it runs in a console, and the line that shows its usage there, with
/// the program's real path; then waits for Enter. Does nothing otherwise.
/// Uses the platform layer alone, so that every program can call it.
void explain_when_double_clicked(const std::string& name, const std::string& what);

} // namespace cdrm
