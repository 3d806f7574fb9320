// The inspector's front end: its subcommands, their options, and exit statuses.
#pragma once

#include <string>
#include <vector>

namespace cdrm::inspect {

/// `arguments` holds the invocation name first, then the arguments as UTF-8.
/// Returns the exit status: 0 all well, 1 a problem found, 2 a usage or I/O error.
[[nodiscard]] int run_inspect(const std::vector<std::string>& arguments);

} // namespace cdrm::inspect
