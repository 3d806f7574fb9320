#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace cdrm::platform {
namespace {

// Callers may use either separator: "a\b" is looked up as "a/b". A file name that really contains
// a backslash cannot be reached this way.
std::string native_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Puts -1 back after closing, so a second call on the same field does nothing; wait and release
// both run it on the same descriptors.
void close_if_open(std::intptr_t& fd) {
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        fd = -1;
    }
}

} // namespace

std::string executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        // readlink cuts a long target off without an error and adds no terminator, so a result
        // that fills the buffer may be incomplete. A path of exactly 256 bytes therefore goes
        // round again with 512.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void StartedProgram::release() {
    // Reaping here keeps a dropped child from staying a zombie, at the price of blocking until it
    // ends.
    if (process_ > 0) {
        (void)wait();
    }
    close_if_open(out_);
    close_if_open(err_);
}

ProgramOutcome StartedProgram::wait() {
    ProgramOutcome outcome;
    if (process_ <= 0) {
        // The kind is still could_not_start, its default. A second wait lands here too, because
        // the first one sets process_ to -1.
        outcome.reason = failure_.empty() ? "it was not started" : failure_;
        return outcome;
    }
    int wait_status = 0;
    pid_t waited = 0;
    // A signal handled by this process can interrupt waitpid while the child still runs, so the
    // call is repeated.
    do {
        waited = waitpid(static_cast<pid_t>(process_), &wait_status, 0);
    } while (waited < 0 && errno == EINTR);
    process_ = -1;
    close_if_open(out_);
    close_if_open(err_);
    if (waited < 0) {
        outcome.reason = std::strerror(errno);
        return outcome;
    }
    // posix_spawn reports an exec failure as exit status 127 from the child.
    if (WIFEXITED(wait_status)) {
        // POSIX keeps only the low eight bits of an exit status: a child that calls exit(256) is
        // reported with status 0.
        outcome.kind = ProgramOutcome::Kind::exited;
        outcome.status = static_cast<std::uint32_t>(WEXITSTATUS(wait_status));
    } else {
        outcome.kind = ProgramOutcome::Kind::ended_abnormally;
        outcome.status =
            static_cast<std::uint32_t>(WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0);
        outcome.reason = WIFSIGNALED(wait_status) ? strsignal(WTERMSIG(wait_status)) : "stopped";
    }
    return outcome;
}

StartedProgram start_program(const std::string& program, const std::vector<std::string>& arguments,
                             const RunOptions& options) {
    StartedProgram started;
    const std::string path = native_path(program);
    if (::access(path.c_str(), X_OK) != 0) {
        started.failure_ = std::strerror(errno);
        return started;
    }
    std::vector<std::string> argument_texts;
    argument_texts.push_back(path);
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argument_texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    bool prepared = true;
    if (!options.working_directory.empty()) {
        prepared &= posix_spawn_file_actions_addchdir_np(
                        &actions, native_path(options.working_directory).c_str()) == 0;
    }
    // Output files are opened here so that a relative path means the caller's directory.
    if (!options.stdout_path.empty()) {
        started.out_ = ::open(native_path(options.stdout_path).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        prepared &= started.out_ >= 0 && posix_spawn_file_actions_adddup2(
                                             &actions, static_cast<int>(started.out_), 1) == 0;
    }
    if (!options.stderr_path.empty()) {
        started.err_ = ::open(native_path(options.stderr_path).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        prepared &= started.err_ >= 0 && posix_spawn_file_actions_adddup2(
                                             &actions, static_cast<int>(started.err_), 2) == 0;
    }
    // An entry given replaces the caller's of that name.
    const auto given = [&options](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const std::string& added : options.environment) {
            if (added.compare(0, name.size(), name) == 0) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> environment_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!given(*entry)) {
            environment_texts.emplace_back(*entry);
        }
    }
    environment_texts.insert(environment_texts.end(), options.environment.begin(),
                             options.environment.end());
    std::vector<char*> envp;
    for (std::string& text : environment_texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    int error = prepared
                    ? posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data())
                    : EINVAL;
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        started.failure_ = std::strerror(error);
        close_if_open(started.out_);
        close_if_open(started.err_);
        return started;
    }
    started.process_ = pid;
    return started;
}

bool alone_in_console() {
    return false;
}

void end_process_now(int status) {
    ::_exit(status);
}

void say_and_end_now(const char* line, int status) {
    char text[256];
    std::size_t length = 0;
    for (; line[length] != '\0' && length + 1 < sizeof text; ++length) {
        text[length] = line[length];
    }
    text[length++] = '\n';
    (void)!::write(STDOUT_FILENO, text, length);
    ::_exit(status);
}

} // namespace cdrm::platform
