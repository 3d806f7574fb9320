// The last guard of both programs: no exception and no abort leaves them. What
// escapes every stage is a fault of the program, told as one, with an exit
// status of its own (not 0 to 3, which say what a run did).
#pragma once

#include <functional>

namespace cdrm {

/// The exit status of a run that met an internal error.
inline constexpr int internal_error_status = 5;

/// Runs `run` and returns its status; an exception that escapes it, a call of
/// std::terminate or an abort prints "internal error: ..." on standard output
/// and ends the program with `internal_error_status`.
int run_guarded(const std::function<int()>& run);

} // namespace cdrm
