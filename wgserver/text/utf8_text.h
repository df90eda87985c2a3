// Text from the host (8-bit, any bytes) made valid UTF-8, for browsers and terminals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wg {

// Copies `text`, replacing every byte that does not begin or continue a valid
// UTF-8 sequence (overlong forms, surrogates and code points past U+10FFFF
// included) by U+FFFD, one replacement per maximal bad subpart as the Unicode
// standard recommends. NUL becomes U+FFFD as well: JSON carries it, but no
// host text means it.
std::string sanitize_utf8(std::string_view text);

// Whether `text` is valid UTF-8 already (what a browser sends always is).
bool is_valid_utf8(std::string_view text);

// The sequence that starts at text[i] (i < text.size()): its length (1 to 4)
// when it is valid UTF-8 (NUL counts as invalid), else the negated length of
// the maximal bad subpart there (at most -1).
long utf8_sequence_at(std::string_view text, std::size_t i);

// The code point of the valid sequence of `length` bytes at text[i].
char32_t utf8_code_point(std::string_view text, std::size_t i, long length);

}  // namespace wg
