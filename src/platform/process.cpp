/*
 * Gives StartedProgram its ownership rules and runs a program from start to finish, independent of
 * the platform. A moved-from object holds -1 in its handle fields, so its destructor has nothing
 * to wait for or close. Destructor and move assignment both go through release, which can block
 * until a running program ends.
 */
#include "platform/process.h"

#include <utility>

namespace cdrm::platform {

StartedProgram::~StartedProgram() {
    release();
}

StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : process_(std::exchange(other.process_, -1)), out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)), failure_(std::move(other.failure_)) {}

StartedProgram& StartedProgram::operator=(StartedProgram&& other) noexcept {
    if (this != &other) {
        // The program held so far is waited for before its handle is overwritten and lost.
        release();
        process_ = std::exchange(other.process_, -1);
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments,
                           const RunOptions& options) {
    StartedProgram started = start_program(program, arguments, options);
    return started.wait();
}

} // namespace cdrm::platform
