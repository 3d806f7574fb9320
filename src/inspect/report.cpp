/*
 * Turns a report's values into JSON or aligned text, and probes whether another run holds a folder
 * or an archive. A small document is built whole and spelled by `json_text`. A long one goes
 * through `JsonObjectWriter`, whose methods push pieces straight to the caller's output, held by
 * reference and so needed until `finish`. `ColumnLayout` takes two passes: the widths from
 * measuring the rows must be settled before the first line is appended, or the columns will not
 * line up.
 */
#include "inspect/report.h"

#include "platform/files.h"
#include "support/text.h"

#include <algorithm>

namespace cdrm::inspect {

Json json_document() {
    Json document;
    document["schema"] = json_schema;
    return document;
}

Json error_document(const char* code, const std::string& message) {
    std::string line = message;
    // The empty check keeps `back()` off a message made of line breaks alone.
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    Json document = json_document();
    document["error"] = code;
    document["message"] = line;
    return document;
}

std::string json_text(const Json& document) {
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool folder_held_by_a_run(const std::string& folder) {
    const platform::Result<platform::DirectoryLock> lock = platform::lock_directory(folder);
    return !lock.ok() && lock.status.problem() == platform::Problem::busy;
}

bool archive_held_by_a_run(const std::string& path) {
    // A run holds the archive open for writing; one that may only be read can
    // be locked all the same.
    platform::Result<platform::File> file =
        platform::open_regular(path, platform::Access::read_write);
    if (!file.ok()) {
        file = platform::open_regular(path, platform::Access::read);
    }
    if (!file.ok()) {
        return false;
    }
    const platform::Status locked = file.value->try_lock();
    return !locked.ok() && locked.problem() == platform::Problem::busy;
}

namespace {

std::string dumped(const Json& value) {
    // The same settings as in `json_text`; if they differ, a document written field by field no
    // longer matches one dumped whole.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// `text`, a dumped value, with `indent` more blanks at the start of each line
// after its first.
std::string indented(const std::string& text, std::size_t indent) {
    std::string result;
    result.reserve(text.size() + 16);
    for (const char c : text) {
        result += c;
        // A line break inside a JSON string is dumped as an escape, so a raw one is layout and the
        // blanks never alter a value.
        if (c == '\n') {
            result.append(indent, ' ');
        }
    }
    return result;
}

} // namespace

void JsonObjectWriter::key(std::string_view name) {
    // The opening brace waits for the first key; `finish` reads the same flag to write `{}` for an
    // object without fields.
    out_(first_ ? "{\n  " : ",\n  ");
    first_ = false;
    out_(dumped(Json(std::string(name))));
    out_(": ");
}

void JsonObjectWriter::field(std::string_view name, const Json& value) {
    key(name);
    out_(indented(dumped(value), 2));
}

void JsonObjectWriter::string_field(std::string_view name,
                                    const std::function<void(const Output& piece)>& write) {
    key(name);
    out_("\"");
    write([this](std::string_view piece) {
        // Each piece is escaped as a string of its own and loses its two quotes: a"b is dumped as
        // six characters, of which the middle four, a\"b, go out. A piece must not end inside a
        // UTF-8 character, since each half would be replaced as invalid.
        const std::string quoted = dumped(Json(std::string(piece)));
        out_(std::string_view(quoted).substr(1, quoted.size() - 2));
    });
    out_("\"");
}

void JsonObjectWriter::array_field(
    std::string_view name,
    const std::function<void(const std::function<void(const Json&)>&)>& write) {
    key(name);
    bool empty = true;
    write([&](const Json& element) {
        // The bracket waits for the first element, so an array without any comes out as `[]`.
        out_(empty ? "[\n    " : ",\n    ");
        empty = false;
        out_(indented(dumped(element), 4));
    });
    out_(empty ? "[]" : "\n  ]");
}

void JsonObjectWriter::array_field_laid_out(
    std::string_view name,
    const std::function<void(const std::function<void(std::string_view)>&)>& write) {
    key(name);
    bool empty = true;
    std::string text;
    write([&](std::string_view element) {
        text += empty ? "[\n    " : ",\n    ";
        empty = false;
        for (const char c : element) {
            text += c;
            if (c == '\n') {
                text.append(4, ' ');
            }
        }
        // Rows gather into pieces of 64 KiB or more, which spares an output call per row.
        if (text.size() >= 1 << 16) {
            out_(text);
            text.clear();
        }
    });
    // What is left below that size must go out before the closing bracket.
    out_(text);
    out_(empty ? "[]" : "\n  ]");
}

void JsonObjectWriter::finish() {
    out_(first_ ? "{}\n" : "\n}\n");
}

ColumnLayout::ColumnLayout(std::vector<Column> columns) : columns_(std::move(columns)) {
    for (const Column& column : columns_) {
        // Widths count bytes, and a column is never narrower than its title.
        widths_.push_back(std::string_view(column.title).size());
    }
}

void ColumnLayout::measure(const std::string* cells) {
    // `cells` must hold one string per column; its length is not checked.
    for (std::size_t c = 0; c < widths_.size(); ++c) {
        widths_[c] = std::max(widths_[c], cells[c].size());
    }
}

void ColumnLayout::append_line(std::string& text, const std::string* cells) const {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const std::string_view cell =
            cells != nullptr ? std::string_view(cells[c]) : std::string_view(columns_[c].title);
        // A cell wider than measured gets no padding, where the unsigned subtraction would wrap.
        // With width 6, "abcd" gets 2 blanks.
        const std::size_t pad = widths_[c] > cell.size() ? widths_[c] - cell.size() : 0;
        if (c > 0) {
            text += "  ";
        }
        if (columns_[c].right) {
            text.append(pad, ' ');
            text += cell;
        } else {
            text += cell;
            text.append(pad, ' ');
        }
    }
    // A line ends without blanks; every line has a cell that is not blank.
    while (!text.empty() && text.back() == ' ') {
        // The line break of an earlier line in `text` stops this, so finished lines stay whole.
        text.pop_back();
    }
    text += '\n';
}

std::string hex8(std::uint32_t value) {
    return formatted("%08x", static_cast<unsigned>(value));
}

std::string counted(std::uint64_t count, const char* one, const char* many) {
    // Zero takes the plural: "0 sections".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace cdrm::inspect
