// UTF-8 repair of host text, and the terminal filter built on it.
#include "wgserver/text/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wgserver/text/terminal_safe.h"

namespace {

using namespace wg;

// A std::string, so that it can be repeated and joined with + in the tables below. It is three
// bytes long.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Repair replaces and does not drop: each bad part of the input leaves a visible mark, and valid
// text passes unchanged.
TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    struct Case {
        std::string in, out;
    };
    // How many marks appear depends on how far a sequence was valid. \xE2\x82 is a good beginning,
    // so both bytes share one mark and the x after them is kept. \xE0\x80\xAF is wrong from its
    // second byte on, so each byte gets its own. A NUL is replaced too, although it is valid
    // UTF-8.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},  // valid two-byte
        {"\xF0\x9F\x94\xA8 gavel", "\xF0\x9F\x94\xA8 gavel"},
        {"Caf\xE9 table", "Caf" + R + " table"},  // Latin-1
        {"\xFF\xFE", R + R},
        {"\xC0\xAF", R + R},  // overlong
        {"\xE0\x80\xAF", R + R + R},
        {"\xED\xA0\x80", R + R + R},          // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"\xE2\x82", R},                      // cut short at the end
        {"\xE2\x82x", R + "x"},               // one replacement per bad subpart
        {std::string("a\0b", 3), "a" + R + "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
        EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.in))) << c.in;
    }
    // The loop only shows the check accepting text. This one shows that it can also say no.
    EXPECT_FALSE(is_valid_utf8("\xE9"));
}

// Controls are removed together with the sequence they begin, in both their 7-bit and 8-bit forms,
// and what is left is repaired as UTF-8. Only CR and LF survive among the control characters.
TEST(TerminalSafe, ControlsAndSequencesGoWhateverTheirSource) {
    struct Case {
        // The third field is not compared; it is printed on failure, where the raw input would be
        // hard to read.
        std::string in, out, what;
    };
    // A std::string so that pieces can be added with +, which also keeps the letter or digit that
    // follows out of the hex escape.
    const std::string ESC = "\x1B";
    // Literals are split after a hex escape when a hex digit follows, since \x9B and 31 in one
    // literal would be read as a single number. A string sequence without an end hides at most
    // ESCAPE_STRING_LIMIT bytes. In the \x9E row the two bytes \xC5\xBE count towards that limit,
    // so two of the x characters come out again before "tail". A line end stops a string sooner
    // and is itself kept.
    const std::vector<Case> cases = {
        {"plain text\r\n", "plain text\r\n", "the host's line ends stay"},
        {"a\rb\nc", "a\rb\nc", "lone CR and LF too"},
        {"Caf\xC3\xA9 \xF0\x9F\x94\xA8", "Caf\xC3\xA9 \xF0\x9F\x94\xA8", "valid UTF-8 stays"},
        {"x\xC2\xA0y", "x\xC2\xA0y", "U+00A0 is no control"},
        {"col\tumn", "col umn", "a tab becomes a blank"},
        {"ring\x07\x08\x7F!", "ring!", "BEL, BS and DEL go"},
        {std::string("a\0b", 3), "ab", "NUL goes"},
        // From the page: C1 controls encoded in UTF-8.
        {"hi \xC2\x9B"
         "31mred",
         "hi red", "U+009B is CSI: parameters and final byte go with it"},
        {"\xC2\x9D"
         "0;title\xC2\x9C"
         "after",
         "after", "U+009D OSC to U+009C ST"},
        {"a\xC2\x85"
         "b\xC2\x80"
         "c\xC2\x9F",
         "abc", "other C1 controls go"},
        {"\xC2\x90q$r\xC2\x9C"
         "ok",
         "ok", "U+0090 DCS to its ST"},
        // Telnet users: raw 8-bit C1 bytes outside UTF-8.
        {"x\x9B"
         "2Jy",
         "xy", "raw 0x9B is CSI too"},
        {"x\x85y\x9Cz", "xyz", "raw C1 bytes go"},
        {"\x9D"
         "2;t\x07rest",
         "rest", "raw OSC ended by BEL"},
        // Whole 7-bit escape sequences with their payloads.
        {ESC + "[31;1mred" + ESC + "[0m", "red", "SGR"},
        {ESC + "[?1049h" + ESC + "[2J" + ESC + "[H", "", "private modes, erase, home"},
        {ESC + "]0;evil title\x07" + "text", "text", "OSC ended by BEL"},
        {ESC + "]8;;http://example.org/" + ESC + "\\link" + ESC + "]8;;" + ESC + "\\", "link",
         "OSC 8 hyperlink ended by ESC backslash"},
        {ESC + "]52;c;c2VjcmV0\x07"
               "x",
         "x", "clipboard write"},
        {ESC + "P1$r0m" + ESC + "\\after", "after", "DCS"},
        {ESC + "_app payload" + ESC + "\\a", "a", "APC"},
        {ESC + "^privacy" + ESC + "\\b", "b", "PM"},
        {ESC + "Xstring" + ESC + "\\c", "c", "SOS"},
        {ESC + "Pdcs\x18"
               "d",
         "d", "CAN ends a string"},
        {ESC + "]0;title\xC2\x9C"
               "e",
         "e", "OSC ended by C1 ST"},
        {ESC + "]0;no end\r\nnext line\r\n", "\r\nnext line\r\n", "an unended string stops at the line end"},
        {ESC + "]0;cut" + ESC + "[1mz", "z", "a new escape ends the string and goes too"},
        {ESC + "(B" + ESC + "7" + ESC + "c" + ESC + "#8ok", "ok", "nF, Fp and Fs escapes"},
        {"end" + ESC, "end", "a lone ESC at the end"},
        {ESC + ESC + "[1mx", "x", "ESC ESC"},
        {ESC + "\x85y", "y", "ESC before a C1 control"},
        {ESC + "[12", "", "a CSI cut short"},
        {ESC + "[1\r\nm", "\r\nm", "a control inside CSI ends it"},
        {"x\xC2\x9B"
         "1 2Jy",
         "x2Jy", "a parameter after an intermediate ends CSI"},
        {"one \xC2\x9B"
         "2J two " +
             ESC + "]0;evil-title\x07 three",
         "one  two  three", "as typed on a page"},
        {ESC + "P1$qm\x07"
               "f",
         "f", "BEL ends any string"},
        {ESC + "]" + std::string(ESCAPE_STRING_LIMIT, 'x') + "yz", "yz", "an unended string ends at the limit"},
        {"\x9E"
         "\xC5\xBE" +
             std::string(ESCAPE_STRING_LIMIT, 'x') + "tail",
         "xxtail", "a stray introducer hides no more than the limit"},
        // Invalid UTF-8 and user ids.
        {"Caf\xE9", "Caf" + R, "Latin-1 becomes U+FFFD"},
        {"\xFF\xFE", R + R, "bytes never in UTF-8"},
        {"\xE2\x82x", R + "x", "a sequence cut short"},
        {"\xED\xA0\x80", R + R, "a surrogate (its 0x80 reads as a C1 control)"},
        {"Eve\xC2\x9B"
         "2J\xC2\x85",
         "Eve", "a user id with C1 controls"},
    };
    for (const auto& c : cases) {
        const std::string out = terminal_safe(c.in);
        EXPECT_EQ(out, c.out) << c.what;
        // Taking sequences out could leave half a character behind, so the result is checked as a
        // whole as well as against the row.
        EXPECT_TRUE(is_valid_utf8(out)) << c.what;
        // The bytes are read as unsigned, so the upper bytes of UTF-8 characters pass the
        // comparison with 0x20.
        for (unsigned char b : out) EXPECT_TRUE(b >= 0x20 || b == '\r' || b == '\n') << c.what;
    }
}

}  // namespace
