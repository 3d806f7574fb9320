#include "support/text.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace cdrm {

std::string decimal_text(std::int32_t value) {
    // The magnitude as unsigned, so that the smallest value has one too.
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::string digits;
    // The body runs once even for zero, which gives "0" rather than an empty string. Digits come
    // out lowest first, so each goes in at the front.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        digits.insert(digits.begin(), '-');
    }
    return digits;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        // The smallest code point that needs this sequence length; anything below it is an
        // overlong form.
        std::uint32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1Fu;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07u;
            least = 0x10000;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end is
        // refused without reading past the text.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits. For E2 82 AC the lead leaves 2, then 0x82,
            // then 0x20AC.
            code = code << 6 | (next & 0x3Fu);
        }
        // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values above the Unicode range
        // and UTF-16 surrogates.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::int32_t integer_from_text(std::string_view text) {
    std::size_t i = 0;
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // This is 2147483648, the magnitude of the smallest 32-bit value and one more than the
    // largest.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once past the limit the value stops growing but digits are still consumed. The last step
        // taken gives at most ten times the limit plus 9, which fits 64 bits.
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
    }
    if (negative) {
        // "-2147483648" reaches the limit and gives the exact minimum; larger magnitudes saturate
        // there too.
        return magnitude >= limit ? std::numeric_limits<std::int32_t>::min()
                                  : static_cast<std::int32_t>(-magnitude);
    }
    return magnitude >= limit ? std::numeric_limits<std::int32_t>::max()
                              : static_cast<std::int32_t>(magnitude);
}

} // namespace cdrm

namespace cdrm {
namespace {

// Appends formatted text, trying a stack buffer first and allocating only when the result does not
// fit. A formatting error leaves `text` unchanged.
__attribute__((format(printf, 2, 0))) void append_v(std::string& text, const char* format,
                                                    va_list arguments) {
    va_list copy;
    // The first attempt consumes the copy, so `arguments` is still unread if a second pass is
    // needed.
    va_copy(copy, arguments);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) {
        return;
    }
    // The returned length excludes the terminator, so 255 characters fit here and 256 take the
    // second pass.
    if (static_cast<std::size_t>(length) < sizeof small) {
        text.append(small, static_cast<std::size_t>(length));
        return;
    }
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, arguments);
    large.pop_back();
    text += large;
}

} // namespace

std::string formatted(const char* format, ...) {
    std::string text;
    va_list arguments;
    va_start(arguments, format);
    append_v(text, format, arguments);
    va_end(arguments);
    return text;
}

void append_formatted(std::string& text, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    append_v(text, format, arguments);
    va_end(arguments);
}

char* write_hex8(char* out, std::uint32_t value) {
    // Two digits a byte.
    static constexpr auto pairs = [] {
        constexpr char digits[] = "0123456789abcdef";
        std::array<char, 512> table{};
        for (int byte = 0; byte < 256; ++byte) {
            table[2 * byte] = digits[byte >> 4];
            table[2 * byte + 1] = digits[byte & 15];
        }
        return table;
    }();
    for (int i = 3; i >= 0; --i, value >>= 8) {
        std::memcpy(out + 2 * i, pairs.data() + 2 * (value & 0xff), 2);
    }
    return out + 8;
}

void append_hex8(std::string& text, std::uint32_t value) {
    char out[8];
    text.append(out, write_hex8(out, value));
}

std::string spoken_list(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? " and " : ", ";
        }
        text += items[i];
    }
    return text;
}

} // namespace cdrm
