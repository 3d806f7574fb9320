#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace cdrm::platform {
namespace {

std::string native_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace

std::string executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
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

int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const RunOptions& options) {
    const std::string path = native_path(program);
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
    int out_fd = -1;
    int err_fd = -1;
    if (!options.stdout_path.empty()) {
        out_fd = ::open(native_path(options.stdout_path).c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        prepared &= out_fd >= 0 && posix_spawn_file_actions_adddup2(&actions, out_fd, 1) == 0;
    }
    if (!options.stderr_path.empty()) {
        err_fd = ::open(native_path(options.stderr_path).c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        prepared &= err_fd >= 0 && posix_spawn_file_actions_adddup2(&actions, err_fd, 2) == 0;
    }

    int status = -1;
    pid_t pid = 0;
    if (prepared && posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int wait_status = 0;
        pid_t waited = 0;
        do {
            waited = waitpid(pid, &wait_status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited == pid) {
            status =
                WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (out_fd >= 0) {
        ::close(out_fd);
    }
    if (err_fd >= 0) {
        ::close(err_fd);
    }
    return status;
}

} // namespace cdrm::platform
