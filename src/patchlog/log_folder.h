// The patch logs in a Tools folder, as patch mode numbers them and the reversal
// walks them: by the names that are there, never by counting up to a gap. Also
// which of the other names there are the tool's own: only the exact names it
// makes, and only regular files, never links or folders. Names match as the
// platform's file system matches them (without case on Windows).
#pragma once

#include "platform/files.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cdrm {

/// The highest log index the tool makes and reads ("tiger_patch999999999.log"):
/// the patch, the reversal and the inspector share it.
inline constexpr int max_log_index = 999'999'999;

/// The names a run writes its log and receipt under before they are whole: the
/// base name, then nothing or 1 to `partial_names - 1` ("tiger_patch.log.partial",
/// "tiger_patch.log.partial1", ..., "tiger_patch.log.partial99").
inline constexpr const char* log_partial_base = "tiger_patch.log.partial";
inline constexpr const char* receipt_partial_base = "tiger_patch.log.json.partial";
inline constexpr int partial_names = 100;

/// The `attempt`th name of `base` (0 for the base name itself).
std::string partial_name(const char* base, int attempt);

/// The log index that `name` is the name of ("tiger_patch.log" is 0,
/// "tiger_patch7.log" is 7, up to `max_log_index`); nothing for any other name.
std::optional<int> log_index_of(const std::string& name);

/// The same for a receipt's name, "tiger_patch7.log.json".
std::optional<int> receipt_index_of(const std::string& name);

/// True for the exact names of `partial_name`, for logs and receipts.
bool is_partial_log_name(const std::string& name);
bool is_partial_receipt_name(const std::string& name);

/// True for a name that begins as the tool's names do ("tiger_patch").
bool looks_like_tool_name(const std::string& name);

/// A name in Tools that looks like one of the tool's, but that the tool did
/// not make: it is never read as a log nor removed.
struct ForeignEntry {
    enum class Kind {
        not_a_tool_name, ///< a name the tool never makes ("tiger_patch.log.partial100")
        not_a_file,      ///< a leftover's name on a link, a folder or a special file
    };
    std::string name;
    Kind kind = Kind::not_a_tool_name;
};

struct LogFolder {
    std::vector<int> indexes;          ///< the logs there, lowest index first
    std::vector<int> receipts;         ///< the logs among them that have a receipt
    std::vector<std::string> partials; ///< half-made logs and receipts (regular files)
    std::vector<int> orphans;          ///< receipts (regular files) whose log is not there
    std::vector<ForeignEntry> foreign; ///< names like the tool's that are not its own

    bool has_log(int index) const;
    bool has_receipt(int index) const;

    /// The index a new log takes: above every log there.
    int next_index() const { return indexes.empty() ? 0 : indexes.back() + 1; }
};

/// The words that end a message about a folder without Tools: the folder above
/// it when it is itself a game's Tools (`shown` is how the message names
/// `folder`), with what to type in the current folder to run `command` there
/// (`command` gives the arguments for a game folder as reached from here);
/// else the folder that holds Tools and the bigfile archives.
std::string where_the_game_folder_is(
    const std::string& folder, const std::string& shown,
    const std::function<std::vector<std::string>(const std::string& game)>& command);

/// Lists the logs in `tools`. Problem::not_found when there is no such folder.
[[nodiscard]] platform::Result<LogFolder> list_log_folder(const std::string& tools);

} // namespace cdrm
