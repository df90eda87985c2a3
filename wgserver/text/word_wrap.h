// Breaks text that is on its way to a terminal into rows that fit its width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wg {

// Appends `text` to `out` with every row longer than `width` columns broken
// at its last blank (the blank becomes the line end) or, in a word longer
// than the row, between two characters, never inside one. Line ends in the
// output are CR LF, as the text's own are in network form. `column` is where
// the cursor stands before the text (a prompt written earlier) and after it.
// A width of 0 breaks nothing but still follows the column.
void word_wrap(std::string_view text, std::size_t width, std::size_t& column, std::string& out);

// Whether word_wrap would change anything: false for the common case of a
// text whose rows all fit, found without copying.
bool needs_wrap(std::string_view text, std::size_t width, std::size_t column);

}  // namespace wg
