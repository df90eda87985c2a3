// The line editor, as tables: typed bytes and output in, screen bytes and lines out.
#include "wgserver/telnet/line_editor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wgserver/text/terminal_safe.h"

using namespace std::string_literals;

namespace {

// Feeds the line editor typed bytes and program output, and compares the screen bytes, the
// finished lines and the unfinished rest. Most cases are Row tables replayed by run() with one
// editor per row, so cursor, prompt and history carry over from step to step; the last tests drive
// an editor directly to look at capacity, cut counts and history. Both sides of a screen
// comparison pass through show(), which turns ESC into "^[" and other unprintable bytes into \xNN.
// That is why expected screens may spell ESC as the two plain characters "^[": these pass through
// unchanged and match.
std::string show(std::string_view bytes) {
    std::string s;
    for (const char c : bytes) {
        // char may be signed: without the cast 0xC3 would be negative and reach %02X sign-extended
        // instead of as two digits.
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x1B) {
            s += "^[";
        } else if (b >= 0x20 && b < 0x7F && b != '\\') {
            s += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            s += hex;
        }
    }
    return s;
}

// One step: bytes typed (kind 'i') or output written ('o').
struct Step {
    // run() treats any kind other than 'i' as output.
    char kind;
    std::string bytes;
};
Step in(std::string b) { return {'i', std::move(b)}; }
Step out(std::string b) { return {'o', std::move(b)}; }

// Fields are filled by position, so a row that needs width must also spell pending, and one that
// needs hidden must spell all before it. The defaults are checks too: a row that stops after lines
// still demands that nothing is left unfinished.
struct Row {
    const char* name;
    std::vector<Step> steps;
    std::string screen;              // everything written, echo and output together
    std::vector<std::string> lines;  // lines finished
    std::string pending = "";
    unsigned width = 80;
    // False stands for a client that edits its own line: nothing is echoed and output passes
    // untouched.
    bool echo = true;
    bool hidden = false;
};

// Runs the steps; output the editor lets through unchanged counts as written as it is.
void run(const Row& row) {
    SCOPED_TRACE(row.name);
    wg::LineEditor editor;
    editor.set_echo(row.echo);
    editor.set_hidden(row.hidden);
    editor.set_width(row.width);
    wg::EditorOutput result;
    std::string screen;
    for (const Step& step : row.steps) {
        if (step.kind == 'i') {
            for (const char c : step.bytes) editor.feed(static_cast<uint8_t>(c), result);
            screen += result.screen;
            // Lines pile up in result over the whole row, but the screen bytes have just been
            // copied and must go: without the clearing, the steps "ab" and "c" would be recorded
            // as "ababc".
            result.screen.clear();
        } else {
            std::string replaced;
            // output() returns true when it has put other bytes into replaced, such as an erase
            // and a redraw around the text; on false the text itself is what reaches the screen.
            screen += editor.output(step.bytes, replaced) ? replaced : step.bytes;
        }
    }
    EXPECT_EQ(show(screen), show(row.screen));
    EXPECT_EQ(result.lines, row.lines);
    EXPECT_EQ(show(editor.line()), show(row.pending));
}

// Output that arrives over a partial line is wrapped in an erase and a redraw. In the cursor row,
// "abcd" and two left arrows leave the cursor before c; the output then sends CR, ESC[K, the text,
// "abcd" again and ESC[2D to return there, so that Z gives "abZcd". In the row that wraps, the
// prompt's 2 columns and 18 letters fill the width of 20, so the line covers two rows and the
// erase first goes up one and clears with ESC[J.
TEST(LineEditor, OutputWhileTyping) {
    const std::vector<Row> rows = {
        {"output with nothing typed passes", {out("Ann: hi\r\n")}, "Ann: hi\r\n", {}},
        {"a partial line survives output",
         {in("hello wor"), out(">> Chaise longue\r\n"), in("ld\r")},
         "hello wor"
         "\r^[[K>> Chaise longue\r\nhello wor"
         "ld\r\n",
         {"hello world"}},
        {"the prompt and the line come back below the output",
         {out("Choice: "), in("t"), out("*** You have new mail\r\n")},
         "Choice: t\r^[[K*** You have new mail\r\nChoice: t",
         {},
         "t"},
        {"a prompt alone is drawn again too",
         {out("Choice: "), out("Ann: hi\r\n")},
         "Choice: \r^[[KAnn: hi\r\nChoice: ",
         {}},
        {"the cursor goes back where it was",
         {in("abcd"), in("\x1b[D\x1b[D"), out("x\r\n"), in("Z\r")},
         "abcd^[[1D^[[1D\r^[[Kx\r\nabcd^[[2DZcd^[[2D\r\n"s,
         {"abZcd"}},
        {"output that ends in a prompt of its own: the line follows it",
         {in("ab"), out("\r\nMain menu\r\nChoice: ")},
         "ab\r^[[K\r\nMain menu\r\nChoice: ab",
         {},
         "ab"},
        {"after a line end the prompt is gone",
         {out("Choice: "), in("t\r"), out("Ann: hi\r\n")},
         "Choice: t\r\nAnn: hi\r\n",
         {"t"}},
        {"a line that wraps is erased from its first row",
         {out("> "), in("abcdefghijklmnopqrstuvw"), out("x\r\n")},
         "> abcdefghijklmnopqr\r\nstuvw\r^[[1A^[[Jx\r\n> abcdefghijklmnopqr\r\nstuvw",
         {},
         "abcdefghijklmnopqrstuvw",
         20},
        {"long output wraps at the width, at a blank",
         {out("one two three four five six\r\n")},
         "one two three four\r\nfive six\r\n",
         {},
         "",
         20},
        {"a password prompt is drawn again, the password not",
         {out("Password: "), in("se"), out("news\r\n")},
         "Password: \r^[[Knews\r\nPassword: ",
         {},
         "se",
         80,
         true,
         true},
        {"line mode: nothing echoed, output untouched",
         {out("Choice: "), in("t"), out("news\r\n"), in("\r")},
         "Choice: news\r\n",
         {"t"},
         "",
         80,
         false},
    };
    for (const Row& row : rows) run(row);
}

// Erasing at the end of the line steps back, overwrites with blanks and steps back again, by
// columns and not by bytes: "\b \b" for a two-byte é, "\b\b  \b\b" for the wide character. Changes
// in the middle need more: an insert prints the rest of the line and moves back over it, and
// Delete redraws the line after CR and ESC[K.
TEST(LineEditor, Editing) {
    // Literals are broken in two where a control byte is followed by a hex digit: "\x15" and "d"
    // in one piece would be read as the single escape \x15d.
    const std::vector<Row> rows = {
        {"typing and a line end", {in("ab\r\n")}, "ab\r\n", {"ab"}},
        {"backspace and DEL at the end", {in("abc\b\x7F")}, "abc\b \b\b \b", {}, "a"},
        {"backspace erases a whole UTF-8 character", {in("a\xC3\xA9\b")}, "a\xC3\xA9\b \b", {}, "a"},
        {"backspace erases a wide character's two columns", {in("\xE6\x97\xA5\b")}, "\xE6\x97\xA5\b\b  \b\b", {}, ""},
        {"^U erases the line",
         {in("abc\x15"
             "d\r")},
         "abc\b \b\b \b\b \bd\r\n",
         {"d"}},
        {"^W erases a word",
         {in("bid 30\x17"
             "45\r")},
         "bid 30\b\b  \b\b45\r\n",
         {"bid 45"}},
        {"^W erases the blanks before the word too", {in("a bc  \x17\r")}, "a bc  \b\b\b\b    \b\b\b\b\r\n", {"a "}},
        {"left and insert", {in("ac\x1b[Db\r")}, "ac^[[1Dbc^[[1D\r\n", {"abc"}},
        {"Home, End (both forms)",
         {in("bc\x1b[Ha\x1b[F!\x1bOHx\x1b[4~y\r")},
         "bc^[[2Dabc^[[2D^[[2C!^[[4Dxabc!^[[4D^[[4Cy\r\n",
         {"xabc!y"}},
        {"^A and ^E",
         {in("b\x01"
             "a\x05"
             "c\r")},
         "b^[[1Dab^[[1D^[[1Cc\r\n",
         {"abc"}},
        {"Delete under the cursor", {in("abc\x1b[D\x1b[D\x1b[3~\r")}, "abc^[[1D^[[1D\r^[[Kac^[[1D\r\n", {"ac"}},
        {"^K cuts the rest", {in("abc\x01\x1b[C\x0B\r")}, "abc^[[3D^[[1C\r^[[Ka\r\n", {"a"}},
        {"right and left stop at the ends", {in("a\x1b[C\x1b[D\x1b[D\r")}, "a^[[1D\r\n", {"a"}},
        {"left over a UTF-8 character", {in("\xC3\xA9\x1b[Dx\r")}, "\xC3\xA9^[[1Dx\xC3\xA9^[[1D\r\n", {"x\xC3\xA9"}},
        {"^R draws the line again on a row of its own", {out("> "), in("ab\x12")}, "> ab\r\n> ab", {}, "ab"},
        {"history: up and down",
         {in("one\rtwo\r\x1b[A\x1b[A\x1b[B\r")},
         "one\r\ntwo\r\n\r^[[Ktwo\r^[[Kone\r^[[Ktwo\r\n",
         {"one", "two", "two"}},
        {"history: down comes back to the line being typed",
         {in("one\rpar\x1b[A\x1b[B\r")},
         "one\r\npar\r^[[Kone\r^[[Kpar\r\n",
         {"one", "par"}},
        {"history: the same line twice is kept once",
         {in("a\ra\r\x1b[A\x1b[A\r")},
         "a\r\na\r\n\r^[[Ka\r\n",
         {"a", "a", "a"}},
        {"a full row is ended at once",
         {in("abcdefghijklmnopqrst"
             "u")},
         "abcdefghijklmnopqrst\r\nu",
         {},
         "abcdefghijklmnopqrstu",
         20},
        {"enter after a full row: no empty row",
         {in("abcdefghijklmnopqrst\r")},
         "abcdefghijklmnopqrst\r\n",
         {"abcdefghijklmnopqrst"},
         "",
         20},
        {"backspace back over a row break redraws",
         {in("abcdefghijklmnopqrst\b")},
         "abcdefghijklmnopqrst\r\n\r^[[1A^[[Jabcdefghijklmnopqrs",
         {},
         "abcdefghijklmnopqrs",
         20},
        {"a wide character that does not fit goes to the next row",
         {in("abcdefghijklmnopqrs\xE6\x97\xA5")},
         "abcdefghijklmnopqrs\r\n\xE6\x97\xA5",
         {},
         "abcdefghijklmnopqrs\xE6\x97\xA5",
         20},
        {"a NAWS width below 20 is taken as 20",
         {in("abcdefghijklmnopqrstu")},
         "abcdefghijklmnopqrst\r\nu",
         {},
         "abcdefghijklmnopqrstu",
         1},
    };
    for (const Row& row : rows) run(row);
}

// Damaged input must not swallow the good bytes after it. A lone ESC waits for the next byte, in a
// later feed if need be: "[" opens a sequence, while DEL or Enter drops the ESC and acts as
// itself. Bytes that are not UTF-8 are shown as U+FFFD but stay in the line as typed. In the line
// mode row "ab", a dropped arrow, "c", backspace and ^W leave nothing, so x is the whole line.
TEST(LineEditor, BadInput) {
    const std::vector<Row> rows = {
        {"arrow keys split across feeds", {in("ab\x1b"), in("["), in("D"), in("X\r")}, "ab^[[1DXb^[[1D\r\n", {"aXb"}},
        {"bare ESC: dropped, the next byte counts",
         {in("a\x1b"), in("\x7F"
                          "b\r")},
         "a\b \bb\r\n",
         {"b"}},
        {"ESC then Enter keeps the line end", {in("ab\x1b\r")}, "ab\r\n", {"ab"}},
        {"ESC and a letter (Alt+x) dropped", {in("a\x1bxb\r")}, "ab\r\n", {"ab"}},
        {"unknown keys dropped", {in("\x1b[15~\x1b[1;5Ca\x1bOP\r")}, "a\r\n", {"a"}},
        {"an endless CSI parameter list stays bounded",
         {in("\x1b[" + std::string(1000, '1') + "Dx\r")},
         "x\r\n",
         {"x"}},
        {"a byte that is no UTF-8 shows as U+FFFD", {in("\xFF\xA0\r")}, "\xEF\xBF\xBD\xEF\xBF\xBD\r\n", {"\xFF\xA0"}},
        {"a character begun and broken off: its bytes stand alone",
         {in("\xE2\x82"
             "a\r")},
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "a\r\n",
         {"\xE2\x82"
          "a"}},
        {"a character split across feeds is echoed whole",
         {in("\xE2"), in("\x82"), in("\xAC\r")},
         "\xE2\x82\xAC\r\n",
         {"\xE2\x82\xAC"}},
        {"C1 control in UTF-8 dropped",
         {in("a\xC2\x85"
             "b\r")},
         "ab\r\n",
         {"ab"}},
        {"history of an empty session", {in("\x1b[A\x1b[B\r")}, "\r\n", {""}},
        {"line mode: arrows dropped, editing kept", {in("ab\x1b[Dc\b\x17x\r")}, "", {"x"}, "", 80, false},
    };
    for (const Row& row : rows) run(row);
}

// Whatever introduces a sequence, none of it reaches the line: neither the
// introducer nor its parameters or payload.
TEST(LineEditor, EscapeSequencesGoWhole) {
    // Exactly as many payload bytes as the editor swallows: in the row that uses it, the string
    // opened by ESC ] is given up after them, and "yz" is text again.
    const std::string limit(wg::ESCAPE_STRING_LIMIT, 'x');
    // C2 9B is the UTF-8 form of the C1 control CSI and stands for ESC and [ together. So in C2 9B
    // [31mb the bracket is already the final byte and "31mb" stays in the line, where ESC [31m
    // would have gone whole.
    const std::vector<Row> rows = {
        {"CSI in UTF-8 and OSC ended by BEL",
         {in("one \xC2\x9B"
             "2J two \x1b]0;evil-title\x07 three\r")},
         "one  two  three\r\n",
         {"one  two  three"}},
        {"CSI in UTF-8 with parameters and an intermediate",
         {in("a\xC2\x9B"
             "1;31 qb\r")},
         "ab\r\n",
         {"ab"}},
        {"CSI in UTF-8: a final byte of [ ends it", {in("a\xC2\x9B[31mb\r")}, "a31mb\r\n", {"a31mb"}},
        {"OSC 52 clipboard write",
         {in("a\x1b]52;c;SGk=\x07"
             "b\r")},
         "ab\r\n",
         {"ab"}},
        {"DCS ended by ESC backslash", {in("a\x1bP1$qm\x1b\\b\r")}, "ab\r\n", {"ab"}},
        {"DCS and ST in UTF-8",
         {in("a\xC2\x90"
             "1$qm\xC2\x9C"
             "b\r")},
         "ab\r\n",
         {"ab"}},
        {"OSC, SOS, PM and APC in UTF-8; a raw ST",
         {in("a\xC2\x9D"
             "0;t\x9C"
             "b\xC2\x98s\x07"
             "c\xC2\x9Ep\x07"
             "d\xC2\x9F"
             "a\x07"
             "e\r")},
         "abcde\r\n",
         {"abcde"}},
        {"ESC X, ESC ^ and ESC _",
         {in("a\x1bXs\x07"
             "b\x1b^p\x1b\\c\x1b_a\x18"
             "d\r")},
         "abcd\r\n",
         {"abcd"}},
        {"UTF-8 in a payload is payload",
         {in("a\x1b]0;\xC4\x9F\xC3\xA9\x07"
             "b\r")},
         "ab\r\n",
         {"ab"}},
        {"a new escape ends the string and goes too", {in("a\x1b]0;t\x1b[1mb\r")}, "ab\r\n", {"ab"}},
        {"a string split across feeds", {in("a\x1b]0;ti"), in("tle\x1b"), in("\\b\r")}, "ab\r\n", {"ab"}},
        {"an unended string ends with the line", {in("a\x1b]0;title\rb\r")}, "a\r\nb\r\n", {"a", "b"}},
        {"an unended string ends at the limit", {in("a\x1b]" + limit + "yz\r")}, "ayz\r\n", {"ayz"}},
        {"an nF escape takes one final byte", {in("a\x1b(Bb\x1b#8c\r")}, "abc\r\n", {"abc"}},
    };
    for (const Row& row : rows) run(row);
}

// The capacity is in bytes: after "abc" one of the 4 is free, é needs two and is refused whole,
// and d then fits. The line counts as cut although it ends up full.
TEST(LineEditor, LineCapacityCountsWholeCharacters) {
    wg::LineEditor editor(4);
    editor.set_echo(true);
    wg::EditorOutput result;
    // The s suffix makes this a string of its exact length; looping over the bare literal would
    // feed its closing NUL too.
    for (const char c :
         "abc\xC3\xA9"
         "d\r"s)
        editor.feed(static_cast<uint8_t>(c), result);
    EXPECT_EQ(result.lines, std::vector<std::string>{"abcd"});
    EXPECT_EQ(show(result.screen), "abcd\\x0D\\x0A");
    EXPECT_EQ(result.cut, 1u);
}

// A line that lost bytes is counted, so that the typist can be told; one
// erased whole and typed again did not.
TEST(LineEditor, CutLinesAreCounted) {
    // cut counts lines, not bytes. With room for 4, "abcdef" loses e and f; the backspace then
    // takes d and g fills its place, but the loss remains and the count is 1. ^U starts the line
    // afresh, so the "xy" after it counts 0.
    const struct {
        const char* typed;
        std::size_t cut;
    } rows[] = {
        {"abcd\r", 0}, {"abcde\r", 1}, {"abcdef\bg\r", 1}, {"abcdef\x15xy\r", 0}, {"abcdefg\rab\rabcdefg\r", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        // The count must not depend on who echoes the line.
        for (const bool echo : {true, false}) {
            wg::LineEditor editor(4);
            editor.set_echo(echo);
            wg::EditorOutput result;
            for (const char* c = row.typed; *c; ++c) editor.feed(static_cast<uint8_t>(*c), result);
            EXPECT_EQ(result.cut, row.cut);
        }
    }
}

TEST(LineEditor, PasswordsStayOutOfTheHistory) {
    wg::LineEditor editor;
    editor.set_echo(true);
    wg::EditorOutput result;
    // result is not cleared between calls, so the last check can search all that reached the
    // screen during the test.
    auto type = [&](std::string_view bytes) {
        for (const char c : bytes) editor.feed(static_cast<uint8_t>(c), result);
    };
    type("ann\r");
    editor.set_hidden(true);
    // Up recalls nothing while the input is hidden: the line finished here is still "secret".
    type("secret\x1b[A\r");
    editor.set_hidden(false);
    // The first up brings "ann" and the second stays there, as it is the one entry. Entering it
    // again adds nothing, since it equals the newest entry.
    type("\x1b[A\x1b[A\r");
    EXPECT_EQ(result.lines, (std::vector<std::string>{"ann", "secret", "ann"}));
    EXPECT_EQ(std::vector<std::string>(editor.history().begin(), editor.history().end()),
              std::vector<std::string>{"ann"});
    EXPECT_EQ(result.screen.find("secret"), std::string::npos);
}

// A client that edits its own line (line mode, netcat) has no use for ours:
// its lines are not kept, and up and down recall nothing once echo is ours.
TEST(LineEditor, NoHistoryWhereTheClientEdits) {
    wg::LineEditor editor;
    wg::EditorOutput result;
    auto type = [&](std::string_view bytes) {
        for (const char c : bytes) editor.feed(static_cast<uint8_t>(c), result);
    };
    // set_echo has not been called yet, which is how the editor stands for such a client; both
    // lines are delivered but not kept.
    type("ann\rbob\r");
    EXPECT_TRUE(editor.history().empty());
    editor.set_echo(true);
    // Two ups find an empty history and leave the line alone; after cid is entered, one up brings
    // it back.
    type("\x1b[A\x1b[Acid\r\x1b[A\r");
    EXPECT_EQ(result.lines, (std::vector<std::string>{"ann", "bob", "cid", "cid"}));
    EXPECT_EQ(std::vector<std::string>(editor.history().begin(), editor.history().end()),
              std::vector<std::string>{"cid"});
}

// Of the lines "0" to "24" the first five are pushed out, so "5" is the oldest left. The texts
// must differ, as a line equal to the one before it is kept once.
TEST(LineEditor, HistoryKeepsTheLastTwenty) {
    wg::LineEditor editor;
    editor.set_echo(true);
    wg::EditorOutput result;
    for (int i = 0; i < 25; ++i)
        for (const char c : std::to_string(i) + "\r") editor.feed(static_cast<uint8_t>(c), result);
    ASSERT_EQ(editor.history().size(), 20u);
    EXPECT_EQ(editor.history().front(), "5");
    EXPECT_EQ(editor.history().back(), "24");
}

}  // namespace
