// Columns of UTF-8 text: widths and precisions in formatting, word wrapping.
#include "wgserver/text/text_width.h"
#include "wgserver/text/safe_format.h"
#include "wgserver/text/word_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

HostArg T(const char* s) { return {HostArgKind::Text, 0, s}; }
// The byte passes through unsigned char so that 0xE9 stays 233 in the 16-bit field.
HostArg C(unsigned char c) { return {HostArgKind::Character, static_cast<int16_t>(c), ""}; }

// These are macros so that they join with neighbouring literals. Each one closes its own literal,
// which also ends the hex escape: written in one literal, \xA9 followed by B would be read as a
// single longer number.
#define E_ACUTE "\xC3\xA9"    // é, two bytes, one column
#define NICHI "\xE6\x97\xA5"  // 日, three bytes, two columns
#define COMBINING_ACUTE "\xCC\x81"

TEST(TextWidth, FormattedFieldsCountColumns) {
    struct Row {
        const char* name;
        std::string format;
        const char* text;
        std::string result;
    };
    // A precision stops before a character that does not fit, and the width then fills the gap: of
    // three wide characters under "%-5.5s", two take 4 columns, the third would reach 6, so one
    // blank follows. In "%-4.3s" the bytes a, b and \xE6 use the 3 columns, \x97 is cut, and one
    // blank makes 4.
    const std::vector<Row> rows = {
        // ASCII: exactly printf's bytes.
        {"ASCII padded", "%-8s|", "chair", "chair   |"},
        {"ASCII right", "%8s|", "chair", "   chair|"},
        {"ASCII cut", "%-4.4s|", "chairs", "chai|"},
        {"ASCII controls count as printf counts them", "%-4.4s|", "a\rbcd", "a\rbc|"},
        // Accented: cut between characters, padded to the same columns.
        {"accented padded", "%-8s|", "caf" E_ACUTE, "caf" E_ACUTE "    |"},
        {"accented right", "%6s|", E_ACUTE E_ACUTE, "    " E_ACUTE E_ACUTE "|"},
        {"accented cut after it", "%-4.4s|", "caf" E_ACUTE "s", "caf" E_ACUTE "|"},
        {"accented cut never inside it", "%-42.42s|", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" E_ACUTE "B",
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" E_ACUTE "|"},
        {"a combining accent stays with its letter", "%-2.2s|", "e" COMBINING_ACUTE "x", "e" COMBINING_ACUTE "x|"},
        // Wide: two columns each.
        {"wide padded", "%-6s|", NICHI NICHI, NICHI NICHI "  |"},
        {"wide cut before a character that would pass the precision", "%-5.5s|", NICHI NICHI NICHI, NICHI NICHI " |"},
        {"wide and ASCII", "%4s|", "a" NICHI, " a" NICHI "|"},
        // Not UTF-8: one column a byte, as U+FFFD shows it; bytes kept.
        {"8-bit text padded a column a byte", "%-5s|", "caf\xE9", "caf\xE9 |"},
        {"a cut-off sequence is one column a byte", "%-4.3s|", "ab\xE6\x97", "ab\xE6 |"},
        {"a stray continuation byte", "%3s|", "\x80", "  \x80|"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HostArg args[] = {T(row.text)};
        std::string out;
        ASSERT_TRUE(wg::safe_format(row.format, args, out));
        EXPECT_EQ(out, row.result);
    }
    // A %c argument is one byte and one column, whatever its value: it is written as it is, not
    // turned into UTF-8, with two blanks to fill the width of 3.
    const HostArg args[] = {C(0xE9)};
    std::string out;
    ASSERT_TRUE(wg::safe_format("%3c|", args, out));
    EXPECT_EQ(out, "  \xE9|");
}

// A precision bounds what is read: an ASCII text need not end within it, a
// UTF-8 one within four bytes a column.
TEST(TextWidth, PrecisionBoundsTheRead) {
    const char ascii[4] = {'a', 'b', 'c', 'd'};  // no terminator
    std::string copy(ascii, 4);
    const HostArg a[] = {{HostArgKind::Text, 0, ascii}};
    std::string out;
    ASSERT_TRUE(wg::safe_format("%.4s", a, out));
    EXPECT_EQ(out, "abcd");
    // The array is just the bound: 2 columns at four bytes each allow 8 bytes to be looked at, and
    // there is no terminator after them. Only the first 4 bytes, two accented letters, end up in
    // the output.
    const char utf8[8] = {'\xC3', '\xA9', '\xC3', '\xA9', '\xC3', '\xA9', '\xC3', '\xA9'};
    const HostArg u[] = {{HostArgKind::Text, 0, utf8}};
    out.clear();
    ASSERT_TRUE(wg::safe_format("%.2s", u, out));
    EXPECT_EQ(out, E_ACUTE E_ACUTE);
}

// Columns and characters are counted apart. A wide character is one character in two columns,
// while a letter with a combining accent is two characters in one column, so neither count can
// stand in for the other.
TEST(TextWidth, Characters) {
    struct Row {
        std::string text;
        std::size_t columns;
        std::size_t characters;
    };
    // A sequence that is not valid UTF-8 is taken apart byte by byte, each byte one character of
    // one column. That holds for overlong forms, surrogates and values past the last code point as
    // well as for sequences cut off at the end.
    const std::vector<Row> rows = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"caf" E_ACUTE, 4, 4},
        {NICHI "x", 3, 2},
        {"\xEF\xBC\xA1", 2, 1},      // full-width A
        {"\xF0\x9F\x98\x80", 2, 1},  // an emoji
        {"e" COMBINING_ACUTE, 1, 2},
        {"\xC0\xAF", 2, 2},          // overlong: two bad bytes
        {"\xED\xA0\x80", 3, 3},      // a surrogate: three bad bytes
        {"\xF4\x90\x80\x80", 4, 4},  // past U+10FFFF
        {"\xE6\x97", 2, 2},          // cut off
        {"a\r\n\x1b", 1, 4},         // controls take no column
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(wg::text_columns(row.text), row.columns);
        std::size_t n = 0;
        // Each step moves on by the size that next_char gives, so that size must be at least 1 for
        // every byte, bad ones included, or the walk would not end.
        for (std::size_t pos = 0; pos < row.text.size(); ++n) pos += wg::next_char(row.text, pos).size;
        EXPECT_EQ(n, row.characters);
    }
}

// Rows break at a blank, which the line end replaces, or inside a word only when the word alone is
// wider than a row. A row of exactly the full width is left whole.
TEST(TextWidth, WordWrap) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t width;
        // Where the cursor already stands when the text begins, as after a prompt.
        std::size_t column_before;
        std::string wrapped;
        // Where the cursor ends up: 0 after a line end, otherwise the columns used in the last
        // row.
        std::size_t column_after;
    };
    // After a prompt of 6 columns and with a width of 10, "bid" reaches column 9, but the blank
    // and "now" would reach 13. The break therefore goes at the blank, and the cursor ends at 3.
    const std::vector<Row> rows = {
        {"short lines unchanged", "a b\r\nc\r\n", 10, 0, "a b\r\nc\r\n", 0},
        {"a row of exactly the width unchanged", "abcde fghij\r\n", 11, 0, "abcde fghij\r\n", 0},
        {"broken at the last blank", "one two three\r\n", 10, 0, "one two\r\nthree\r\n", 0},
        {"a blank at the edge ends the row", "abcdefghij klm", 10, 0, "abcdefghij\r\nklm", 3},
        {"a long word broken between characters", "abcdefghijkl", 5, 0, "abcde\r\nfghij\r\nkl", 2},
        {"never inside a UTF-8 character", E_ACUTE E_ACUTE E_ACUTE, 2, 0, E_ACUTE E_ACUTE "\r\n" E_ACUTE, 1},
        {"wide characters take two columns", NICHI NICHI NICHI, 5, 0, NICHI NICHI "\r\n" NICHI, 2},
        {"after a prompt", "bid now", 10, 6, "bid\r\nnow", 3},
        {"width 0 wraps nothing", "a very long line indeed", 0, 0, "a very long line indeed", 23},
        {"several rows", "aa bb cc dd ee\r\n", 5, 0, "aa bb\r\ncc dd\r\nee\r\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // word_wrap reads the starting column from this variable and writes the final one back, so
        // each row needs a fresh copy.
        std::size_t column = row.column_before;
        std::string out;
        wg::word_wrap(row.text, row.width, column, out);
        EXPECT_EQ(out, row.wrapped);
        EXPECT_EQ(column, row.column_after);
        // needs_wrap must say yes exactly when wrapping changes the text. It is given
        // row.column_before because column has already been moved on.
        EXPECT_EQ(wg::needs_wrap(row.text, row.width, row.column_before), out != row.text);
    }
}

}  // namespace
