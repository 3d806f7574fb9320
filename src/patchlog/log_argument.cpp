/*
 * Tries the exact log names first, then refuses a text that merely resembles one; whatever is left
 * gives the default, which asks for everything.
 */
#include "patchlog/log_argument.h"

#include "patchlog/log_folder.h"
#include "platform/ascii.h"
#include "support/paths.h"

namespace cdrm {
namespace {

bool looks_meant_as_a_log(const std::string& text) {
    const std::string lowered = platform::ascii_lowered(text);
    const std::string prefix = "tiger_patch";
    const std::string suffix = ".log";
    return lowered.compare(0, prefix.size(), prefix) == 0 ||
           (lowered.size() >= suffix.size() &&
            lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0);
}

} // namespace

LogArgument read_log_argument(const std::string& text) {
    const std::string name = file_name_of(text);
    if (const std::optional<int> index = log_index_of(name)) {
        return {*index == 0 ? LogArgument::Kind::all : LogArgument::Kind::down_to, *index};
    }
    // The whole text is tested too: "tiger_patch7.log/" leaves an empty name after its separator,
    // yet it is refused and does not undo everything.
    if (looks_meant_as_a_log(name) || looks_meant_as_a_log(text)) {
        return {LogArgument::Kind::not_a_log_name, 0};
    }
    return {};
}

} // namespace cdrm
