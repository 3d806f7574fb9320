/*
 * Writes and reads the text of a patch log: a header line with two sizes and an archive name, then
 * one record a line. Numbers are written with eight hexadecimal digits, but the parser takes one
 * to eight, in either case. LogReader fetches the file in chunks of up to 65536 bytes, and
 * read_line() joins lines that cross them. The header has to be read first, because each call
 * consumes the next line and read_record() would take the header for a record.
 */
#include "patchlog/log_format.h"

#include "platform/ascii.h"
#include "support/text.h"

#include <algorithm>
#include <string_view>

namespace cdrm {
namespace {

constexpr std::string_view size_prefix = "replace:";

bool is_space(char c) {
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    // Spelled out like this, the test does not depend on the locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One number of the format: white space, then one to eight hexadecimal digits
// that no further digit follows.
bool parse_hex(std::string_view text, std::size_t& at, std::uint32_t& value) {
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    std::uint32_t result = 0;
    std::size_t digits = 0;
    while (at < text.size() && hex_digit(text[at]) >= 0) {
        // A ninth digit refuses the number before the shift could push bits out. Leading zeros
        // count too, so 000000001 is refused although its value is 1.
        if (++digits > 8) {
            return false;
        }
        result = result << 4 | static_cast<std::uint32_t>(hex_digit(text[at]));
        ++at;
    }
    if (digits == 0) {
        return false;
    }
    value = result;
    return true;
}

// All `count` numbers, and nothing but white space after the last one.
bool parse_numbers(std::string_view text, std::uint32_t* values, int count) {
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (!parse_hex(text, at, values[i])) {
            return false;
        }
        // parse_hex() stops at the first character that is no digit and calls that a success; this
        // check is what refuses 12g.
        if (at < text.size() && !is_space(text[at])) {
            return false;
        }
    }
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    // A number too many leaves `at` short of the end, so the line is refused rather than read in
    // part.
    return at == text.size();
}

} // namespace

std::string patch_log_name(int index) {
    return index == 0 ? std::string("tiger_patch.log")
                      : "tiger_patch" + decimal_text(index) + ".log";
}

std::string log_header_text(const LogHeader& header) {
    return formatted("%08x %08x %s", static_cast<unsigned>(header.original_size),
                     static_cast<unsigned>(header.patched_size), header.archive_name.c_str());
}

std::string size_record_text(const SizeRecord& record, std::string_view line_break) {
    // The line break goes in front: each record ends the line before it, and the log needs no
    // break after its last record.
    return std::string(line_break) + formatted("replace: %08x %08x %08x",
                                               static_cast<unsigned>(record.position),
                                               static_cast<unsigned>(record.old_value),
                                               static_cast<unsigned>(record.new_value));
}

std::string locator_record_text(const LocatorRecord& record, std::string_view line_break) {
    return std::string(line_break) + formatted("%08x %08x %08x %08x %08x %08x",
                                               static_cast<unsigned>(record.position),
                                               static_cast<unsigned>(record.old_archive),
                                               static_cast<unsigned>(record.old_cdrm_offset),
                                               static_cast<unsigned>(record.old_cdrm_size),
                                               static_cast<unsigned>(record.new_cdrm_offset),
                                               static_cast<unsigned>(record.new_cdrm_size));
}

bool parse_log_header(const std::string& line, LogHeader& header) {
    std::size_t at = 0;
    std::uint32_t original = 0;
    std::uint32_t patched = 0;
    if (!parse_hex(line, at, original) || !parse_hex(line, at, patched)) {
        return false;
    }
    std::string rest = platform::ascii_lowered(std::string_view(line).substr(at));
    const std::size_t first = rest.find_first_not_of(' ');
    // Only blanks in front of the name go; those inside or after it stay. When nothing follows the
    // numbers, the header still parses and its name is empty.
    rest.erase(0, first == std::string::npos ? rest.size() : first);

    // The fields are set only after both numbers have parsed, so a refused line leaves `header` as
    // it was.
    header.original_size = original;
    header.patched_size = patched;
    header.archive_name = std::move(rest);
    return true;
}

bool has_control_character(std::string_view line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20
        // without this conversion.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

LogRecord parse_log_record(const std::string& line) {
    LogRecord record;
    record.line = line;
    // The record starts as malformed and changes kind only once all its numbers have parsed, so
    // each early return reports a bad line, with its text kept in `line`.
    record.kind = LogRecord::Kind::malformed;
    if (line.size() > max_log_line) {
        return record;
    }
    const std::string_view text(line);
    if (text.substr(0, size_prefix.size()) == size_prefix) {
        std::uint32_t v[3];
        if (parse_numbers(text.substr(size_prefix.size()), v, 3)) {
            record.kind = LogRecord::Kind::size;
            // For example, "replace: 00000010 00000005 00000007" gives position 16, old value 5
            // and new value 7.
            record.size = {v[0], v[1], v[2]};
        }
        return record;
    }
    std::uint32_t v[6];
    if (parse_numbers(text, v, 6)) {
        record.kind = LogRecord::Kind::locator;
        // The order is that of locator_record_text(): the position, three old values, then the new
        // offset and size. The two must change together.
        record.locator = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    return record;
}

bool LogReader::fill() {
    const std::int64_t left = source_.size() - next_;
    if (left <= 0) {
        return false;
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, 65536));
    buffer_.resize(chunk);
    if (!source_.read(next_, buffer_.data(), chunk)) {
        failed_ = true;
        buffer_.clear();
        return false;
    }
    next_ += static_cast<std::int64_t>(chunk);
    at_ = 0;
    return true;
}

bool LogReader::read_line(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        // This covers the first call, when nothing is buffered yet, as well as a chunk used up in
        // the middle of a line.
        if (at_ == buffer_.size() && !fill()) {
            break;
        }
        const std::size_t end = buffer_.find('\n', at_);
        const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
        // A line past the longest of the format is never a record: what it holds
        // beyond a bound is not kept, so a file without line breaks cannot fill memory.
        constexpr std::size_t kept = 65536;
        const std::size_t room = line.size() < kept ? kept - line.size() : 0;
        // Once no room is left nothing more is added, but the scan goes on to the line break, so
        // the next call starts on a fresh line.
        line.append(buffer_, at_, std::min(stop - at_, room));
        any = true;
        if (end != std::string::npos) {
            at_ = end + 1;
            break;
        }
        // The line goes on in the next chunk: marking this one as used up makes the loop fetch
        // more and append to what `line` holds.
        at_ = buffer_.size();
    }
    // A failed read discards the part of a line gathered so far; it could otherwise pass for a
    // complete shorter one.
    if (failed_) {
        return false;
    }
    // One carriage return is dropped, so logs with either kind of line break read alike.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (any) {
        ++lines_;
    }
    // `any` tells an empty line, which returns true, from the end of the file. After "a" and its
    // line break, the next call finds nothing and returns false.
    return any;
}

bool LogReader::read_header(LogHeader& header) {
    std::string line;
    return read_line(line) && parse_log_header(line, header);
}

LogRecord LogReader::read_record() {
    std::string line;
    if (!read_line(line)) {
        // With no line to be had, at the end or after a failed read, the caller gets a default
        // record.
        return {};
    }
    return parse_log_record(line);
}

} // namespace cdrm
