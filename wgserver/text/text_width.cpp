// Columns that text takes on a terminal.
#include "wgserver/text/text_width.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace wg {

namespace {

// Reads UTF-8 one character at a time and adds up terminal columns from two range tables. Each
// walk over a text takes a character from next_char, asks char_columns or field_columns for its
// width, and moves on by the character's size. That size is at least 1 before the end of the text,
// bad bytes included, so the walks finish on any input. No state is kept between calls.
struct Range {
    char32_t first, last;
};

// Combining marks and other characters that take no column of their own.
constexpr std::array<Range, 18> ZERO_WIDTH = {{
    {0x0300, 0x036F},
    {0x0483, 0x0489},
    {0x0591, 0x05BD},
    {0x0610, 0x061A},
    {0x064B, 0x065F},
    {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},
    {0x200B, 0x200F},
    {0x202A, 0x202E},
    {0x2060, 0x2064},
    {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},
    {0xE0100, 0xE01EF},
}};

// East Asian Wide and Fullwidth (Unicode's EastAsianWidth W and F), and the
// emoji blocks terminals draw two columns wide.
constexpr std::array<Range, 19> WIDE = {{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
}};

// Binary search, so a table must stay sorted with no overlaps. The only range that can hold the
// code is the one before the first that starts past it: for U+0301 the search stops at 0x0483, and
// the range before it, 0x0300 to 0x036F, matches. A code below the first range gives begin(),
// which has no predecessor to look at.
template <std::size_t N>
bool in(const std::array<Range, N>& ranges, char32_t code) {
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), code, [](char32_t c, const Range& r) { return c < r.first; });
    return it != ranges.begin() && code <= std::prev(it)->last;
}

bool continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

TextChar next_char(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return {};
    const auto lead = static_cast<uint8_t>(text[pos]);
    if (lead < 0x80) return {1, lead, true};
    std::size_t need = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, code = lead & 0x07, least = 0x10000;
    } else {
        return {1, 0xFFFD, false};
    }
    // The last byte needed is at pos + need, so equality is already too short: E2 82 at the end of
    // a text needs index 2 of size 2. Only the lead is given up here; 82 then comes back as a
    // second bad character.
    if (pos + need >= text.size()) return {1, 0xFFFD, false};
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<uint8_t>(text[pos + k]);
        if (!continuation(b)) return {1, 0xFFFD, false};
        code = code << 6 | (b & 0x3F);
    }
    // The lead and continuation bits alone let some bad forms through: E0 80 80 decodes to 0,
    // under its least of 0x800, and F4 90 80 80 to 0x110000.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {1, 0xFFFD, false};
    return {need + 1, code, true};
}

int char_columns(char32_t code) {
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return 0;
    // Gives what the tables would: the lowest range starts at 0x300, and U+FFFD is in neither
    // table.
    if (code < 0x300 || code == 0xFFFD) return 1;  // the common cases, without a search
    if (in(ZERO_WIDTH, code)) return 0;
    if (code >= 0x1100 && in(WIDE, code)) return 2;
    return 1;
}

std::size_t text_columns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const TextChar c = next_char(text, pos);
        columns += static_cast<std::size_t>(char_columns(c.code));
        pos += c.size;
    }
    return columns;
}

// Differs from char_columns only for ASCII controls: a tab is 1 here and 0 there, while U+0080 to
// U+009F stay 0.
int field_columns(const TextChar& c) { return c.code < 0x80 ? 1 : char_columns(c.code); }

std::size_t field_width(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const TextChar c = next_char(text, pos);
        columns += static_cast<std::size_t>(field_columns(c));
        pos += c.size;
    }
    return columns;
}

std::size_t prefix_fitting(std::string_view text, std::size_t columns, std::size_t* used) {
    std::size_t pos = 0;
    std::size_t taken = 0;
    while (pos < text.size()) {
        const TextChar c = next_char(text, pos);
        const auto w = static_cast<std::size_t>(field_columns(c));
        // A wide character that would straddle the limit is left out whole, so `taken` can end
        // below `columns`: two wide characters in 3 columns give 2. One of width 0 still passes
        // when the field is full.
        if (taken + w > columns) break;
        taken += w;
        pos += c.size;
    }
    if (used) *used = taken;
    return pos;
}

}  // namespace wg
