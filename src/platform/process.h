// Processes: the running executable, its arguments, and starting other programs.
#pragma once

#include <cstdint>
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
    /// "NAME=value" entries added to the caller's, each in place of the caller's of that name.
    std::vector<std::string> environment;
};

/// How a program that was asked to run ended.
struct ProgramOutcome {
    enum class Kind {
        exited,           ///< it ended by itself; `status` is its exit status
        could_not_start,  ///< `reason` says why
        ended_abnormally, ///< killed or crashed; `status` is the signal or exception code
    };
    Kind kind = Kind::could_not_start;
    std::uint32_t status = 0;
    std::string reason;
};

/// A program started and not yet waited for.
class StartedProgram {
public:
    StartedProgram() = default;
    ~StartedProgram();
    StartedProgram(StartedProgram&& other) noexcept;
    StartedProgram& operator=(StartedProgram&& other) noexcept;
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    /// Waits until it ends. A program that could not start reports that here.
    [[nodiscard]] ProgramOutcome wait();

private:
    /// Waits for a program still running and closes what the start opened.
    void release();

    friend StartedProgram start_program(const std::string&, const std::vector<std::string>&,
                                        const RunOptions&);
    std::intptr_t process_ = -1;
    std::intptr_t out_ = -1;
    std::intptr_t err_ = -1;
    std::string failure_; ///< why it could not start; empty when it started
};

/// Starts `program` with `arguments`, each passed unchanged (no shell sees them).
StartedProgram start_program(const std::string& program, const std::vector<std::string>& arguments,
                             const RunOptions& options = {});

/// Starts the program and waits for it.
[[nodiscard]] ProgramOutcome run_program(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         const RunOptions& options = {});

/// True when this process has a console window to itself: on Windows, when it
/// was started from Explorer (a double-click), which gives it a console that
/// closes as soon as it ends. Always false elsewhere.
bool alone_in_console();

/// Ends this process at once with `status`: no buffer is flushed, nothing is cleaned up.
[[noreturn]] void end_process_now(int status);

/// Writes `line` and the system's line break to standard output with one call
/// that needs no lock or buffer (it may be made from a signal handler), then
/// ends the process as `end_process_now` does.
[[noreturn]] void say_and_end_now(const char* line, int status);

} // namespace cdrm::platform
