// The front end: the number of arguments alone chooses the mode.
#pragma once

#include <string>
#include <vector>

namespace cdrm {

inline constexpr const char* tool_version = "1.1";

/// `arguments` holds the invocation name first, then the arguments as typed.
/// Always returns the exit status 0.
int run_command_line(const std::vector<std::string>& arguments);

} // namespace cdrm
