/*
 * Writes the header and records of a patch log as text and reads them back. Reading goes from
 * bytes to a line in LogReader, and from the line to numbers in the parsers, which accept any
 * white space between numbers and either case of digit. LogReader works in one of two ways, chosen
 * when it is made: on a view of the whole source where there is one, otherwise on chunks copied
 * into a buffer. Both cut lines alike and advance the same line count. The header has to be read
 * first, since each call takes the next line.
 */
#include "patchlog/log_format.h"

#include "platform/ascii.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

namespace cdrm {
namespace {

constexpr std::string_view size_prefix = "replace:";

// A line past the longest of the format is never a record: what it holds
// beyond this bound is not kept, so a file without line breaks cannot fill memory.
constexpr std::size_t kept_of_a_line = 65536;

// Tab to carriage return are the codes 9 to 13, so this is the C locale's white space, whatever
// locale is set.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of each hexadecimal digit, -1 for any other byte.
constexpr auto hex_values = [] {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c) {
        values[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                    : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                    : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                           : -1;
    }
    return values;
}();

int hex_digit(char c) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative
    // index.
    return hex_values[static_cast<unsigned char>(c)];
}

// The value of eight hexadecimal digits at `text`, or -1 when one is not a
// digit: all eight looked at in one word.
std::int64_t eight_digits(const char* text) {
    // The word method below relies on the first character being the lowest byte, so other machines
    // go digit by digit. A -1 from any digit leaves the sign bit set in `all`, which is tested
    // once at the end.
    if constexpr (std::endian::native != std::endian::little) {
        int all = 0;
        std::uint32_t value = 0;
        for (int i = 0; i < 8; ++i) {
            const int digit = hex_digit(text[i]);
            all |= digit;
            value = value << 4 | static_cast<std::uint32_t>(digit & 15);
        }
        return all < 0 ? -1 : std::int64_t{value};
    }
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    std::uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    // Bytes from 0x80 up are refused first, because in the additions below they could carry into
    // the next byte and spoil its test.
    if ((word & highs) != 0) {
        return -1;
    }
    // For bytes below 0x80, adding 0x80 - n sets a byte's high bit where it is n or more.
    const auto at_least = [&](std::uint64_t bytes, unsigned n) {
        return (bytes + (0x80 - n) * ones) & highs;
    };
    // Setting bit 0x20 turns 'A' to 'F' into 'a' to 'f', so one range test serves both cases.
    // Digits are tested on the unchanged word.
    const std::uint64_t small = word | 0x20 * ones;
    const std::uint64_t digit = at_least(word, '0') & ~at_least(word, '9' + 1);
    const std::uint64_t letter = at_least(small, 'a') & ~at_least(small, 'f' + 1);
    // Each of the eight bytes must have passed one of the two tests; a single space or other
    // character leaves its high bit clear.
    if ((digit | letter) != highs) {
        return -1;
    }
    // A digit's value is its low four bits, a letter's those and nine.
    std::uint64_t value = (word & 0x0f * ones) + (letter >> 7) * 9;
    // The first character is the lowest byte and the highest digit.
    value = (value & 0x000f000f000f000f) << 4 | (value >> 8 & 0x000f000f000f000f);
    // Each step joins neighbours into numbers twice as wide. For "12345678" the step before gives
    // 0x12, 0x34, 0x56 and 0x78, this one 0x1234 and 0x5678, and the next 0x12345678.
    value = (value & 0x000000ff000000ff) << 8 | (value >> 16 & 0x000000ff000000ff);
    value = (value & 0x000000000000ffff) << 16 | (value >> 32 & 0x000000000000ffff);
    return static_cast<std::int64_t>(value);
}

// One number of the format: white space, then one to eight hexadecimal digits
// that no further digit follows.
bool parse_hex(std::string_view text, std::size_t& at, std::uint32_t& value) {
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    // The tool writes eight digits: those are taken at once.
    if (text.size() - at >= 8) {
        const std::int64_t eight = eight_digits(text.data() + at);
        // A refusal here is not yet an error: "1f 20 3c" has eight characters but a short number,
        // which the loop below reads.
        if (eight >= 0) {
            at += 8;
            // A ninth digit makes the number invalid; without this test its first eight digits
            // would pass as a number.
            if (at < text.size() && hex_digit(text[at]) >= 0) {
                return false;
            }
            value = static_cast<std::uint32_t>(eight);
            return true;
        }
    }
    std::uint32_t result = 0;
    std::size_t digits = 0;
    for (int digit = 0; at < text.size() && (digit = hex_digit(text[at])) >= 0; ++at) {
        if (++digits > 8) {
            return false;
        }
        result = result << 4 | static_cast<std::uint32_t>(digit);
    }
    if (digits == 0) {
        return false;
    }
    // The caller's value is set only on success.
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
        // parse_hex stops at the first character that is no digit, so "12,34" is caught here: a
        // number must end at white space or at the end of the text.
        if (at < text.size() && !is_space(text[at])) {
            return false;
        }
    }
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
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
    // The break goes before the record, not after it, so a record can be appended to a header or
    // record that ends without one.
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
    // The name is put in small letters, so its spelling in the log does not matter to later
    // comparisons. Spaces before it are dropped, those inside or after it stay, and an empty name
    // is accepted here.
    std::string rest = platform::ascii_lowered(std::string_view(line).substr(at));
    const std::size_t first = rest.find_first_not_of(' ');
    rest.erase(0, first == std::string::npos ? rest.size() : first);

    header.original_size = original;
    header.patched_size = patched;
    header.archive_name = std::move(rest);
    return true;
}

// Tabs count as control characters; bytes from 0x80 up do not, so UTF-8 text passes.
bool has_control_character(std::string_view line) {
    // Eight bytes at a time: a byte below 0x20, or one that is 0x7f.
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    std::size_t at = 0;
    for (; line.size() - at >= 8; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, line.data() + at, sizeof word);
        // Taking 0x20 from a smaller byte sets its high bit: 0x09 becomes 0xe9. The mask with
        // ~word drops bytes whose high bit was set from the start. The next line turns 0x7f into
        // zero, which is then found the same way by taking 1.
        const std::uint64_t below_space = (word - 0x20 * ones) & ~word;
        const std::uint64_t del = word ^ (0x7f * ones);
        if (((below_space | ((del - ones) & ~del)) & highs) != 0) {
            // The byte loop takes over at this word and gives the answer; it also handles a tail
            // of fewer than eight bytes.
            break;
        }
    }
    for (; at < line.size(); ++at) {
        const auto byte = static_cast<unsigned char>(line[at]);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

LogRecord parse_log_record(std::string_view text) {
    LogRecord record;
    // Malformed is the starting kind, so each early return below reports a bad line without
    // further work.
    record.kind = LogRecord::Kind::malformed;
    if (text.size() > max_log_line) {
        return record;
    }
    // The prefix settles the kind: a line that has it but not exactly three numbers is malformed,
    // and is not tried as a locator.
    if (text.substr(0, size_prefix.size()) == size_prefix) {
        std::uint32_t v[3];
        if (parse_numbers(text.substr(size_prefix.size()), v, 3)) {
            record.kind = LogRecord::Kind::size;
            record.size = {v[0], v[1], v[2]};
        }
        return record;
    }
    std::uint32_t v[6];
    if (parse_numbers(text, v, 6)) {
        record.kind = LogRecord::Kind::locator;
        record.locator = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    return record;
}

LogReader::LogReader(const ByteSource& source) : source_(source) {
    const std::int64_t size = source.size();
    const unsigned char* bytes =
        size > 0 ? source.view(0, static_cast<std::size_t>(size)) : nullptr;
    // Without a view, `held_` stays empty, and that is what sends the reading methods to the
    // chunks. With one, it points into the source's own bytes, which must stay in place while
    // lines are read.
    if (bytes != nullptr) {
        held_ =
            std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    }
}

bool LogReader::fill() {
    const std::int64_t left = source_.size() - next_;
    if (left <= 0) {
        return false;
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, 65536));
    // This overwrites the previous chunk, so fill may be called only when the buffer has been used
    // up, as read_line does.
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

bool LogReader::next_line(std::string_view& line) {
    // The two line methods call each other, but on opposite conditions, so they cannot loop. On
    // this path the view points into `line_`, and the next call overwrites it.
    if (held_.empty()) {
        if (!read_line(line_)) {
            return false;
        }
        line = line_;
        return true;
    }
    if (at_ >= held_.size()) {
        return false;
    }
    const std::size_t end = held_.find('\n', at_);
    const std::size_t stop = end == std::string_view::npos ? held_.size() : end;
    // Only the returned view is cut to the bound; the position still moves past the whole line, so
    // the next call starts at a true line start.
    line = held_.substr(at_, std::min(stop - at_, kept_of_a_line));
    at_ = end == std::string_view::npos ? held_.size() : end + 1;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    ++lines_;
    return true;
}

bool LogReader::read_line(std::string& line) {
    line.clear();
    if (!held_.empty()) {
        std::string_view held_line;
        if (!next_line(held_line)) {
            return false;
        }
        line.assign(held_line);
        return true;
    }
    bool any = false;
    for (;;) {
        if (at_ == buffer_.size() && !fill()) {
            break;
        }
        const std::size_t end = buffer_.find('\n', at_);
        const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
        // Once the bound is reached the room is 0: the rest of the line is read and dropped until
        // its break is found.
        const std::size_t room = line.size() < kept_of_a_line ? kept_of_a_line - line.size() : 0;
        line.append(buffer_, at_, std::min(stop - at_, room));
        any = true;
        if (end != std::string::npos) {
            at_ = end + 1;
            break;
        }
        // No break in this chunk: the line goes on in the next one, and what was gathered stays in
        // `line`.
        at_ = buffer_.size();
    }
    // A failed read gives no line at all, even if part of one was gathered, so a cut record is not
    // taken for a whole one.
    if (failed_) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (any) {
        ++lines_;
    }
    // `any` tells an empty line, which counts, from the end of the source, where nothing was
    // taken.
    return any;
}

bool LogReader::read_header(LogHeader& header) {
    std::string line;
    return read_line(line) && parse_log_header(line, header);
}

LogRecord LogReader::read_record() {
    std::string line;
    if (!read_line(line)) {
        // The end of the log and a failed read both give this default record, not a malformed one.
        return {};
    }
    return parse_log_record(line);
}

} // namespace cdrm
