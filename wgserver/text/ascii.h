// ASCII rules for user ids, commands and numbers: only A-Z fold to a-z and
// only ASCII digits count, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace wg {

bool is_ascii_alnum(unsigned char c);
char ascii_lower(char c);
std::string ascii_lowered(std::string_view text);
bool equal_ignoring_case(std::string_view a, std::string_view b);
// Ordering for lists shown to users ("ann" before "Bob").
bool less_ignoring_case(std::string_view a, std::string_view b);

// Appends the byte as two upper-case hex digits ("%HH" and "\\xHH" escapes).
void append_hex_byte(std::string& out, unsigned char byte);

}  // namespace wg
