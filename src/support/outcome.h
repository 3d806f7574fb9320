// What a stage of the tool ends with: it went through, or it stopped, and then
// the message that says why. The message is printed from the outcome, by the
// one who decides what happens next.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace cdrm {

class [[nodiscard]] Outcome {
public:
    static Outcome success() { return Outcome(); }
    static Outcome stop(std::string message) {
        Outcome outcome;
        outcome.stopped_ = true;
        outcome.message_ = std::move(message);
        return outcome;
    }
    bool ok() const { return !stopped_; }
    /// The text to print when the stage stopped; it may be empty.
    const std::string& message() const { return message_; }

private:
    bool stopped_ = false;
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
