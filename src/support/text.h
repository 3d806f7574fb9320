// Numbers as text, the way the command line and the log names spell them, and
// printf-style formatting into a text value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cdrm {

/// Decimal digits of `value`, "-" before a negative one, no leading zeros, no "+".
std::string decimal_text(std::int32_t value);

/// The number at the start of `text` as the C library's atoi reads it: leading
/// white space, an optional sign, decimal digits up to the first other character;
/// 0 when there are no digits. Values beyond 32 bits saturate, as on Windows.
std::int32_t integer_from_text(std::string_view text);

/// Appends `value` as eight lowercase hexadecimal digits, as printf's %08x
/// spells it, without formatting.
void append_hex8(std::string& text, std::uint32_t value);

/// Writes the same eight digits at `out`; returns where they end.
char* write_hex8(char* out, std::uint32_t value);

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

/// "a", "a and b", "a, b and c".
std::string spoken_list(const std::vector<std::string>& items);

/// The printf-style text.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Appends the printf-style text to `text`.
void append_formatted(std::string& text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace cdrm
