// What the reversal's second argument asks for. Scripts have always passed any
// text there to undo everything, so only text that looks meant as a log's name
// ("tiger_patch..." or "....log") and is none is refused.
#pragma once

#include <string>

namespace cdrm {

struct LogArgument {
    enum class Kind {
        all,            ///< "tiger_patch.log", or text that names no log at all
        down_to,        ///< "tiger_patchN.log": the newest logs down to N
        not_a_log_name, ///< looks meant as a log's name, and is none
    };
    Kind kind = Kind::all;
    int index = 0; ///< for `down_to`
};

/// Reads the argument: the text after its last separator is the name, matched
/// as the file system matches names (without case on Windows).
LogArgument read_log_argument(const std::string& text);

} // namespace cdrm
