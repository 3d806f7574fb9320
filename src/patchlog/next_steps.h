// What a person does next about what the reversal's walk found: the words that
// follow a kept log's message, and the line a walk ends with. The tool prints
// them after its own messages; the inspector shows the same words beside its
// rows and in its forecasts, so that both say one thing.
#pragma once

#include "patchlog/known_log.h"
#include "patchlog/reversal_walk.h"

#include <optional>
#include <string>
#include <vector>

namespace cdrm {

/// How the commands the words suggest are spelled: each runs in the game folder
/// `game_dir` and is typed in the folder the person is in ("." for the tool,
/// which runs in the game folder).
struct Suggestions {
    std::string game_dir = ".";
    /// The tool's words point at cdrm_inspect; the inspector's need not.
    bool by_the_tool = true;

    std::string typed(const std::vector<std::string>& arguments) const;
    std::string undo(const std::string& log_name) const;
    std::string forget(const std::string& log_name) const;
    std::string inspect() const;
};

/// What to say of a step beyond its message.
struct StepAdvice {
    std::string meaning; ///< what the message means, where it does not say; may be empty
    std::string next;    ///< what to do about it; empty when nothing is left to do
};

/// For a log the walk kept or stopped at. `may_forget`, when known, says
/// whether the log's forget would go through.
StepAdvice advice_for(const WalkStep& step, const Suggestions& suggestions,
                      std::optional<bool> may_forget = std::nullopt);

/// The lines a step's message is followed by: the advice, each part on its own line.
std::string advice_lines(const StepAdvice& advice);

/// The line a walk of `logs` (every log in Tools, as read before it) ends with:
/// what it undid and which logs remain, or which it kept and what then. With
/// `forecast`, the same words for what a walk would do, without a line break
/// and without the leading "Done: ".
std::string walk_end_line(const std::vector<KnownLog>& logs, const std::vector<WalkStep>& steps,
                          const WalkScope& scope, const Suggestions& suggestions,
                          bool forecast = false);

} // namespace cdrm
