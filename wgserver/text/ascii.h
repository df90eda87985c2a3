// ASCII rules for user ids, commands and numbers: only A-Z fold to a-z and
// only ASCII digits count, whatever the locale.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace wg {

bool is_ascii_digit(unsigned char c);
bool is_ascii_alnum(unsigned char c);
char ascii_lower(char c);
std::string ascii_lowered(std::string_view text);
bool equal_ignoring_case(std::string_view a, std::string_view b);
// Ordering for lists shown to users ("ann" before "Bob").
bool less_ignoring_case(std::string_view a, std::string_view b);

// A whole number of ASCII digits from lo to hi: no sign, no blanks, nothing
// after it; nothing for anything else (an empty text, an overflow).
std::optional<unsigned long long> parse_decimal(std::string_view text, unsigned long long lo = 0,
                                                unsigned long long hi = std::numeric_limits<unsigned long long>::max());
// The same with an optional '+' or '-' and at most 18 digits.
std::optional<long long> parse_signed_decimal(std::string_view text);
// 1 to 8 hex digits of either case, nothing else.
std::optional<uint32_t> parse_hex32(std::string_view text);
// A hex digit's value, or -1.
int hex_digit_value(char c);

// Without the spaces at either end (tabs stay).
std::string_view trim_spaces(std::string_view text);
// Splits the first space-separated word off `text`, which keeps the rest,
// trimmed.
std::string_view first_word(std::string_view& text);

// Appends the byte as two upper-case hex digits ("%HH" and "\\xHH" escapes).
void append_hex_byte(std::string& out, unsigned char byte);

}  // namespace wg
