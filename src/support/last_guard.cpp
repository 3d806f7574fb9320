#include "support/last_guard.h"

#include "platform/process.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

namespace cdrm {
namespace {

void say_internal_error(const std::string& what) {
    // What was said before comes first, as it was said.
    std::fflush(stdout);
    std::fputs(("internal error: " + what + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string what_of(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of an unknown kind";
    }
}

[[noreturn]] void on_terminate() {
    const std::exception_ptr thrown = std::current_exception();
    say_internal_error(thrown ? what_of(thrown) : std::string("the program was ended abnormally"));
    platform::end_process_now(internal_error_status);
}

extern "C" void on_abort(int) {
    platform::say_and_end_now("internal error: the program aborted", internal_error_status);
}

} // namespace

int run_guarded(const std::function<int()>& run) {
    std::set_terminate(on_terminate);
    std::signal(SIGABRT, on_abort);
    try {
        return run();
    } catch (...) {
        say_internal_error(what_of(std::current_exception()));
        return internal_error_status;
    }
}

} // namespace cdrm
