// The front end: the number of arguments alone chooses the mode.
#pragma once

#include <string>
#include <vector>

namespace cdrm {

/// `arguments` holds the invocation name first, then the arguments as typed:
/// two for a reversal, three (a log's name and `only` or `forget`) to remove
/// or forget one patch, six or seven for a patch.
/// Returns the exit status: 0 done (or the usage asked for with no argument),
/// 1 refused with nothing changed, 2 a wrong number of arguments, 3 stopped
/// after a change, or a reversal that kept a log.
int run_command_line(const std::vector<std::string>& arguments);

} // namespace cdrm
