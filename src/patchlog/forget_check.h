// Whether the log of a patch can be forgotten: moved out of the walk's way
// into Tools/forgotten, the archive untouched. Only a log whose archive no
// longer holds its patch in the reversal's own judgement may go (a game update
// replaced the archive, or it is gone): the archive is changed or of another
// size, and none of the values the patch wrote is there. Decided for the tool
// and for the inspector's forecast alike.
#pragma once

#include "formats/byte_source.h"
#include "patchlog/known_log.h"
#include "patchlog/reversal_walk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cdrm {

/// The folder in Tools that forgotten logs go to.
inline constexpr const char* forgotten_folder = "forgotten";

struct ForgetCheck {
    bool allowed = false;
    std::string code;                     ///< a refusal's code (docs/json.md)
    std::string why;                      ///< why it may go, or may not, in words
    std::optional<std::int64_t> position; ///< a value of the patch still there, for a refusal
};

/// Decides for log `index` of `logs` in `tools` of `game_dir` (refused for a
/// patch made in another game folder) from the steps of a forecast
/// walk over its archive down to it (the newer logs undone in views);
/// `archive` is that archive as it is now (null when it could not be opened).
ForgetCheck check_forget(const std::string& game_dir, const std::string& tools,
                         const std::vector<KnownLog>& logs, int index,
                         const std::vector<WalkStep>& steps, const ByteSource* archive,
                         ReadMedium& medium);

/// What to do instead of a refused forget, as the end of a sentence:
/// `undo_command` is the command that undoes down to the log.
std::string forget_advice(const ForgetCheck& check, const std::string& undo_command);

/// What a forget of the log `log_path` did, moving it to `moved_to` (with its
/// receipt, when it had one): the line it ends with. With `forecast`, what it
/// would do, without the leading "Done: " and the line break.
std::string forgotten_words(const std::string& log_path, const ForgetCheck& check,
                            const std::string& moved_to, bool with_receipt, bool forecast);

} // namespace cdrm
