// Processes: the running executable, its arguments, and starting other programs.
#pragma once

#include <string>
#include <vector>

namespace cdrm::platform {

/// Full path of the running executable as UTF-8; empty when it cannot be found.
std::string executable_path();

/// The command-line arguments as UTF-8, the invocation name first, as typed.
std::vector<std::string> command_line_arguments(int argc, char** argv);

struct RunOptions {
    std::string working_directory; ///< empty: the caller's
    std::string stdout_path;       ///< empty: inherited; otherwise created or emptied
    std::string stderr_path;       ///< empty: inherited; otherwise created or emptied
};

/// Starts `program` with `arguments`, each passed unchanged (no shell sees them),
/// and waits for it to end. Returns its exit status, or -1 when it could not start.
int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const RunOptions& options = {});

} // namespace cdrm::platform
