// Columns that text takes on a terminal: UTF-8 characters, wide East Asian
// characters, and bytes that are no UTF-8 at all.
#pragma once

#include <cstddef>
#include <string_view>

namespace wg {

// One character of a text that should be UTF-8. A byte that begins no valid
// sequence (a stray continuation byte, an overlong or cut-off sequence, a
// surrogate, 8-bit text) is a character of its own, one byte long: it is
// shown as U+FFFD, one column.
struct TextChar {
    std::size_t size = 0;  // bytes; 0 only at the end of the text
    char32_t code = 0;     // the code point; U+FFFD for a bad byte
    bool valid = false;    // false for a bad byte
};

TextChar next_char(std::string_view text, std::size_t pos);

// 0 for controls and combining marks, 2 for wide and full-width East Asian
// characters and emoji, 1 for the rest (U+FFFD included).
int char_columns(char32_t code);

// The columns of a whole text (controls count nothing).
std::size_t text_columns(std::string_view text);

// Columns in a formatted field (a printf width or precision): every ASCII
// byte one, control or not, as printf counts them, so ASCII fields stay byte
// for byte what they were; other characters their columns on a terminal.
int field_columns(const TextChar& c);
std::size_t field_width(std::string_view text);

// The bytes of the longest beginning of `text` that fits `columns` field
// columns, cut only at a character boundary; its columns go to `*used` when
// given. Characters of no width right after the cut (a combining accent)
// stay with their base.
std::size_t prefix_fitting(std::string_view text, std::size_t columns, std::size_t* used = nullptr);

}  // namespace wg
