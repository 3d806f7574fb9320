// What the subcommands share: the exit statuses, the JSON documents' type and
// version, the look at the locks of other runs, and the way numbers are spelled
// in the text reports (positions and words as the patch logs write them, sizes
// and counts in decimal).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace cdrm::inspect {

enum class ExitStatus : int {
    all_well = 0,
    problem_found = 1,     ///< a check found something wrong: the report says what
    usage_or_io_error = 2, ///< the command line, or a file the report needs, was unusable
};

/// Keys stay in the order they are set, so the documents read like the text.
using Json = nlohmann::ordered_json;

/// The version every document names first; docs/json.md describes it. It
/// changes when a field changes its meaning or goes away.
inline constexpr const char* json_schema = "cdrm_inspect/2";

/// A new document, its "schema" key set.
Json json_document();

/// The document for a command that could not report: `code` is "usage" or
/// "input", `message` what the text form would print, without its line break.
Json error_document(const char* code, const std::string& message);

/// The document, indented, and with a line break at the end. Bytes that are no
/// UTF-8 (a name read from a damaged log) come out as U+FFFD instead of failing.
std::string json_text(const Json& document);

/// Whether a run of the tool holds the folder (a game's Tools) or the archive
/// now. The lock is tried without waiting and let go at once, so the answer may
/// be out of date as soon as it is given; a path that cannot be opened is not held.
[[nodiscard]] bool folder_held_by_a_run(const std::string& folder);
[[nodiscard]] bool archive_held_by_a_run(const std::string& path);

/// Eight hexadecimal digits, as the patch logs write positions and values.
std::string hex8(std::uint32_t value);

/// "1 section", "2 sections".
std::string counted(std::uint64_t count, const char* one, const char* many);

/// "a", "a and b", "a, b and c".
std::string spoken_list(const std::vector<std::string>& items);

} // namespace cdrm::inspect
