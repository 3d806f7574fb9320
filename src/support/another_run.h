// A run that finds the game held by another run of the tool stops before it
// changes anything, with a status of its own (RunStatus::busy): the same
// command goes through once that run has finished. Every run says it the same
// way, from here.
#pragma once

#include "support/outcome.h"

#include <string>

namespace cdrm {

/// The stop of a run that finds `what` (a game's Tools folder or an archive,
/// as shown) held by another run of the tool.
Outcome another_run_holds(const std::string& what);

/// What a run says then, after the reason it could not go on: that nothing was
/// changed, and to run again once the other run has finished.
inline constexpr const char* try_again_later = "Try again once it has finished";

/// What to do about a file that another program (not a run of the tool) holds.
inline constexpr const char* held_by_another_program =
    "Another program, often the game, has it open: close it and run again";

} // namespace cdrm
