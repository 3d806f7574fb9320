// What the subcommands share: the exit statuses, the JSON documents' type and
// version, the look at the locks of other runs, and the way numbers are spelled
// in the text reports (positions and words as the patch logs write them, sizes
// and counts in decimal).
#pragma once

#include "support/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cdrm::inspect {

enum class ExitStatus : int {
    all_well = 0,
    problem_found = 1,     ///< a check found something wrong: the report says what
    usage_or_io_error = 2, ///< the command line, or a file the report needs, was unusable
    /// Another run of the tool holds the game, as the tool's own runs say it:
    /// what is shown may change, so look again once it has finished.
    run_in_progress = static_cast<int>(RunStatus::busy),
};

/// What every refusal of the inspector says of the files it looked at.
inline constexpr const char* nothing_changed = "Nothing was changed: cdrm_inspect only reads";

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

/// Where a report goes, a piece at a time: the long listings are written as
/// they are read, never held whole.
using Output = std::function<void(std::string_view text)>;

/// Writes one JSON object field by field, laid out as `json_text` lays out a
/// whole document, so that a long string or array need not be held. Call
/// `finish` once, after the last field.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(const Output& out) : out_(out) {}

    void field(std::string_view key, const Json& value);

    /// A string whose text `write` hands, a piece at a time, to the function it gets.
    void string_field(std::string_view key, const std::function<void(const Output& piece)>& write);

    /// An array whose elements `write` hands, one at a time, to the function it gets.
    void array_field(std::string_view key,
                     const std::function<void(const std::function<void(const Json&)>&)>& write);

    /// The same with each element as `json_text` lays it out on its own, without
    /// the line break at its end: for long listings, which lay out their rows themselves.
    void array_field_laid_out(
        std::string_view key,
        const std::function<void(const std::function<void(std::string_view)>&)>& write);

    void finish();

private:
    void key(std::string_view name);

    const Output& out_;
    bool first_ = true;
};

/// Rows of cells in columns laid out as `Table` lays them out, for a listing
/// written a row at a time: the widths are measured first, in a pass of its own.
class ColumnLayout {
public:
    struct Column {
        const char* title;
        bool right = false;
    };

    explicit ColumnLayout(std::vector<Column> columns);

    /// Widens the columns to the cells of one row.
    void measure(const std::string* cells);

    /// Appends the line of one row, or of the titles when `cells` is null.
    void append_line(std::string& text, const std::string* cells = nullptr) const;

private:
    std::vector<Column> columns_;
    std::vector<std::size_t> widths_;
};

/// Eight hexadecimal digits, as the patch logs write positions and values.
std::string hex8(std::uint32_t value);

/// "1 section", "2 sections".
std::string counted(std::uint64_t count, const char* one, const char* many);

} // namespace cdrm::inspect
