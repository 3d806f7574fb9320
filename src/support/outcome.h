// What a stage of the tool ends with: it went through, or it stopped, and then
// the message that says why. The message is printed from the outcome, by the
// one who decides what happens next.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace cdrm {

/// What a run of the tool ends with, as its exit status tells a script.
enum class RunStatus : int {
    done = 0,         ///< the patch was made, or every log asked for was undone
    refused = 1,      ///< stopped before anything was changed
    usage = 2,        ///< a wrong number of arguments
    left_changed = 3, ///< stopped after something changed, or a reversal kept a log
    busy = 4,         ///< another run of the tool holds the game: nothing was changed
};

class [[nodiscard]] Outcome {
public:
    static Outcome success() { return Outcome(); }
    /// Stopped before anything was changed.
    static Outcome stop(std::string message) {
        Outcome outcome;
        outcome.stopped_ = true;
        outcome.message_ = std::move(message);
        return outcome;
    }
    /// Stopped after something was changed: the logs hold its undo.
    static Outcome stop_after_change(std::string message) {
        Outcome outcome = stop(std::move(message));
        outcome.changed_ = true;
        return outcome;
    }
    /// Stopped before anything was changed, because another run of the tool
    /// holds the game: the same run goes through once that one has finished.
    static Outcome busy(std::string message) {
        Outcome outcome = stop(std::move(message));
        outcome.busy_ = true;
        return outcome;
    }
    bool ok() const { return !stopped_; }
    bool changed() const { return changed_; }
    bool met_another_run() const { return busy_; }
    RunStatus status() const {
        return ok()       ? RunStatus::done
               : changed_ ? RunStatus::left_changed
               : busy_    ? RunStatus::busy
                          : RunStatus::refused;
    }
    /// The text to print when the stage stopped; it may be empty.
    const std::string& message() const { return message_; }

private:
    bool stopped_ = false;
    bool changed_ = false;
    bool busy_ = false;
    std::string message_;
};

/// A stage's product, present exactly when its outcome is a success.
template <typename T> struct [[nodiscard]] Staged {
    Outcome outcome;
    std::optional<T> value;

    static Staged done(T product) { return {Outcome::success(), std::move(product)}; }
    static Staged stopped(std::string message) { return {Outcome::stop(std::move(message)), {}}; }
    bool ok() const { return outcome.ok(); }
};

} // namespace cdrm
