// Message file reader: tables of good entries and of errors.
#include "wgserver/text/message_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace {

using wg::MessageEntry;
using wg::MessageFile;
using Kind = MessageEntry::Kind;

// Rows are filled by position, so a Text row must spell out false, 0, 0 before its text, while a
// YesNo row can stop after yes. Only the field that belongs to kind is compared; the others may
// keep their defaults.
struct Good {
    std::string content;
    int number;
    std::string name;
    Kind kind;
    bool yes = false;
    long value = 0;
    unsigned char character = 0;
    std::string text = {};
};

// Each row must parse to exactly one entry that is found by its number. A row that adds a second
// numbered entry would fail the size check, so cases with more entries belong in
// ManyEntriesAndLines.
TEST(MessageFile, GoodEntries) {
    // Backslashes are doubled for C++, so the parser sees one. A \x escape takes exactly two hex
    // digits: the file text \x414 gives A and then a plain 4. The long escape row expects ten
    // bytes with a NUL as the ninth, hence the std::string with an explicit length. Text pieces,
    // on one line or on several, are joined with nothing between them.
    const std::vector<Good> table = {
        {"4 NEEDPFX yes\n", 4, "NEEDPFX", Kind::YesNo, true},
        {"4 NEEDPFX YES\n", 4, "NEEDPFX", Kind::YesNo, true},
        {"4 NEEDPFX No\n", 4, "NEEDPFX", Kind::YesNo, false},
        {"13 CALLSEC 10            # seconds between calls\n", 13, "CALLSEC", Kind::Number, false, 10},
        {"13 CALLSEC -7\n", 13, "CALLSEC", Kind::Number, false, -7},
        {"13 CALLSEC +7\n", 13, "CALLSEC", Kind::Number, false, 7},
        {"13 CALLSEC 0", 13, "CALLSEC", Kind::Number, false, 0},
        {"13 X -2147483648", 13, "X", Kind::Number, false, -2147483648L},
        {"13 X 2147483647", 13, "X", Kind::Number, false, 2147483647L},
        {"7  PFXCHAR '/'\n", 7, "PFXCHAR", Kind::Character, false, 0, '/'},
        {"7 PFXCHAR ' '\n", 7, "PFXCHAR", Kind::Character, false, 0, ' '},
        {"7 PFXCHAR '#'#c\n", 7, "PFXCHAR", Kind::Character, false, 0, '#'},
        {"7 PFXCHAR '\"'\n", 7, "PFXCHAR", Kind::Character, false, 0, '"'},
        {"7 PFXCHAR '\\''\n", 7, "PFXCHAR", Kind::Character, false, 0, '\''},
        {"7 PFXCHAR '\\\\'\n", 7, "PFXCHAR", Kind::Character, false, 0, '\\'},
        {"7 PFXCHAR '\\x41'\n", 7, "PFXCHAR", Kind::Character, false, 0, 'A'},
        {"7 PFXCHAR '\\xff'\n", 7, "PFXCHAR", Kind::Character, false, 0, 0xff},
        {"7 PFXCHAR '\\t'\n", 7, "PFXCHAR", Kind::Character, false, 0, '\t'},
        {"21 ADVERT1 \"hello\"\n", 21, "ADVERT1", Kind::Text, false, 0, 0, "hello"},
        {"21 ADVERT1 \"\"\n", 21, "ADVERT1", Kind::Text, false, 0, 0, ""},
        {"21 A \"a#b\" # comment \"x\"\n", 21, "A", Kind::Text, false, 0, 0, "a#b"},
        {"21 A \"\\r\\n\\t\\\\\\\"\\'\\x41\\x7e\\x00z\"\n", 21, "A", Kind::Text, false, 0, 0,
         std::string("\r\n\t\\\"'A~\0z", 10)},
        {"21 A \"\\x414\"", 21, "A", Kind::Text, false, 0, 0, "A4"},
        {"21 A \"caf\xC3\xA9\"", 21, "A", Kind::Text, false, 0, 0, "caf\xC3\xA9"},
        {"21 A \"a\"  \"b\"", 21, "A", Kind::Text, false, 0, 0, "ab"},
        {"26 ITEMUP  \"\\rNow up for bids: %s\\r\"\n           \"Bidding starts at %d.\\r\"\n", 26, "ITEMUP",
         Kind::Text, false, 0, 0, "\rNow up for bids: %s\rBidding starts at %d.\r"},
        {"26 X \"a\"\r\n\t\"b\"\r\n  # note\r\n\r\n \t \"c\" # end\r\n", 26, "X", Kind::Text, false, 0, 0, "abc"},
        {"\xEF\xBB\xBF"
         "1 X yes\n",
         1, "X", Kind::YesNo, true},
        {"   32767 LAST\tno\t\n", 32767, "LAST", Kind::YesNo, false},
        {"1 x_Y_9 \"tab\tinside\"\n", 1, "x_Y_9", Kind::Text, false, 0, 0, "tab\tinside"},
    };
    for (const Good& row : table) {
        // The checks below are shared by all rows, so the trace is what tells which content
        // failed.
        SCOPED_TRACE(row.content);
        std::string error;
        auto file = MessageFile::parse(row.content, "t.MCV", error);
        // A failed parse leaves nothing to dereference, so this must stop the test. An ASSERT ends
        // the whole test, not just the row: the rows after a failing one are not run.
        ASSERT_TRUE(file) << error;
        ASSERT_EQ(file->entries().size(), 1u);
        const MessageEntry* e = file->find(row.number);
        // find answers with a null pointer for a number that has no entry, so the pointer is
        // checked before its fields are read.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->name, row.name);
        EXPECT_EQ(e->kind, row.kind);
        // An entry is placed by the line it starts on. The row with "a", "b" and "c" runs over
        // five lines with a comment and a blank line among them, and still reports 1.
        EXPECT_EQ(e->line, 1);
        switch (row.kind) {
        case Kind::YesNo:
            EXPECT_EQ(e->yes, row.yes);
            break;
        case Kind::Number:
            // Both ends of the 32-bit range are in the table, and a leading + or - is part of the
            // number.
            EXPECT_EQ(e->value, row.value);
            break;
        case Kind::Character:
            // The field is unsigned, so the escape \xff compares as 255 and not as -1.
            EXPECT_EQ(e->character, row.character);
            break;
        case Kind::Text:
            // std::string compares by length, so a NUL in the middle of a text does not cut the
            // comparison short.
            EXPECT_EQ(e->text, row.text);
            break;
        }
    }
}

TEST(MessageFile, ManyEntriesAndLines) {
    const std::string content =
        "# gavryMSG.MCV\n"
        "\n"
        "4 NEEDPFX yes\n"
        "7 PFXCHAR '/'\n"
        "\n"
        "26 ITEMUP \"a\"\n"
        "   \"b\"\n"
        "27 JUSTDONE \"c\"\n";
    std::string error;
    auto file = MessageFile::parse(content, "gavryMSG.MCV", error);
    ASSERT_TRUE(file) << error;
    // parse works on the content alone; the name is a label that it keeps and puts in front of
    // errors.
    EXPECT_EQ(file->file_name(), "gavryMSG.MCV");
    EXPECT_EQ(file->entries().size(), 4u);
    EXPECT_EQ(file->find(4)->line, 3);
    EXPECT_EQ(file->find(7)->line, 4);
    EXPECT_EQ(file->find(26)->line, 6);
    // The two pieces join without a blank or a line end; a text that needs one must carry it
    // inside the quotes.
    EXPECT_EQ(file->find(26)->text, "ab");
    EXPECT_EQ(file->find(27)->line, 8);
    EXPECT_EQ(file->find(27)->text, "c");
    // Numbers need not be consecutive. One that falls in a gap gives null, not the nearest entry.
    EXPECT_EQ(file->find(5), nullptr);
}

// Having no entries is not an error: the result is there and its list is empty. Callers must tell
// this case from a failed parse, which gives no result.
TEST(MessageFile, EmptyFile) {
    std::string error;
    for (std::string content : {"", "\n\n", "# only a comment\n", "   \t\n"}) {
        auto file = MessageFile::parse(content, "e", error);
        ASSERT_TRUE(file) << error;
        EXPECT_TRUE(file->entries().empty());
    }
}

// The line counts from 1 and is where the fault is found, which need not be where the entry
// starts: an unclosed quote in a continuation on the second line is reported at 2.
struct Bad {
    std::string content;
    int line;
    std::string what;  // a part of the message
};

// Every refusal has to give the file, the right line and the reason, in a message that stays on
// one line of printable ASCII.
TEST(MessageFile, Errors) {
    const std::vector<Bad> table = {
        {"1 A\n", 1, "has no value"},
        {"1\n", 1, "expected a NAME"},
        {"1 # c\n", 1, "expected a NAME"},
        {"X A yes\n", 1, "malformed entry"},
        {"1A A yes\n", 1, "malformed entry"},
        {"1 A-B yes\n", 1, "malformed entry"},
        {"1 \"A\" yes\n", 1, "malformed entry"},
        {"1 A maybe\n", 1, "malformed value"},
        {"1 A yess\n", 1, "malformed value"},
        {"1 A 12x\n", 1, "malformed value"},
        {"1 A -\n", 1, "malformed value"},
        {"1 A 99999999999\n", 1, "out of range"},
        {"0 A yes\n", 1, "out of range: entry numbers"},
        {"32768 A yes\n", 1, "out of range: entry numbers"},
        {"99999999999999999999999 A yes\n", 1, "out of range: entry numbers"},
        {"-1 A yes\n", 1, "out of range: entry numbers"},
        {"\n\n1 A \"abc\n", 3, "unterminated quote"},
        {"1 A \"abc\\\"\n", 1, "unterminated quote"},
        {"1 A 'x\n", 1, "unterminated quote"},
        {"1 A '\n", 1, "unterminated quote"},
        {"1 A ''\n", 1, "malformed character"},
        {"1 A 'xy'\n", 1, "malformed character"},
        {"1 A \"\\q\"\n", 1, "bad escape \\q"},
        {"1 A \"\\0\"\n", 1, "bad escape"},
        {"1 A \"\\x4\"\n", 1, "bad escape"},
        {"1 A \"\\xg1\"\n", 1, "bad escape"},
        {"1 A \"\\\n", 1, "bad escape"},
        {"1 A '\\z'\n", 1, "bad escape"},
        {"1 A yes\n2 B no\n1 C yes\n", 3, "repeated number 1 (C): already used by A at line 1"},
        {"1 A yes no\n", 1, "unexpected text after the value"},
        {"1 A 5 6\n", 1, "unexpected text after the value"},
        {"1 A \"x\" y\n", 1, "unexpected text after the value"},
        {"1 A \"x\"\"y\"\n", 1, "unexpected text after the value"},
        {"1 A 'x' 'y'\n", 1, "unexpected text after the value"},
        {"  \"orphan\"\n", 1, "no text entry before it"},
        {"1 A yes\n  \"orphan\"\n", 2, "no text entry before it"},
        {"1 A \"x\"\n\"col0\"\n", 2, "must start with blanks"},
        {"1 A \"x\"\n  \"y\" z\n", 2, "unexpected text after the value"},
        {"1 A \"x\"\n  \"y\n", 2, "unterminated quote"},
        {std::string("1 A \"x\0y\"\n", 10), 1, "NUL byte"},
        {std::string("# c\n\0\n", 6), 2, "NUL byte"},
        {"1 A \"a\rb\"\n", 1, "control byte \\x0D"},
        {"1 A yes\r2 B no\n", 1, "malformed value"},
        {"1 A \"a\x01\"\n", 1, "control byte \\x01"},
        {"1 A \xC3\xA9\n", 1, "malformed value"},
    };
    for (const Bad& row : table) {
        SCOPED_TRACE(row.content);
        // The starting value matches no expected prefix, so a parser that fails without setting
        // the error is caught.
        std::string error = "untouched";
        auto file = MessageFile::parse(row.content, "dir/gavryMSG.MCV", error);
        ASSERT_FALSE(file);
        // The name appears as it was passed in, directory included. For the row with two empty
        // lines first, the prefix is "dir/gavryMSG.MCV:3: ".
        const std::string prefix = "dir/gavryMSG.MCV:" + std::to_string(row.line) + ": ";
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // "begins with".
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_NE(error.find(row.what), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(error.find('\r'), std::string::npos) << error;
        // Bytes from the content must not reach the message raw: a carriage return shows up as the
        // four characters \x0D. The loop variable is unsigned so that bytes from 0x80 up are not
        // taken for negative numbers.
        for (unsigned char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << error;
    }
}

// The limit is on the joined text, not on a line: each line here is short, but the x and 2000
// pieces of 40 add up to 80001 bytes.
TEST(MessageFile, TooLongTextIsAnError) {
    std::string content = "1 A \"x\"\n";
    // The two leading blanks are what makes each line a continuation; a quote in the first column
    // is refused with a different error.
    for (int i = 0; i < 2000; ++i) content += "  \"" + std::string(40, 'y') + "\"\n";
    std::string error;
    EXPECT_FALSE(MessageFile::parse(content, "f", error));
    EXPECT_NE(error.find("text too long"), std::string::npos) << error;
}

TEST(MessageFile, LoadReadsAFileAndNamesAMissingOne) {
    const wg::test::TempDir temp("wg_msg_test");
    // This refers into temp, so temp has to stay alive for as long as dir is used.
    const std::filesystem::path& dir = temp.path();
    auto path = dir / "gavryMSG.MCV";
    {
        // The inner block closes the stream before load opens the file; otherwise the bytes could
        // still be in the stream's buffer. Binary mode keeps the \r\n exactly as written.
        std::ofstream out(path, std::ios::binary);
        out << "13 CALLSEC 10\r\n26 ITEMUP \"x %s\"\r\n";
    }
    std::string error;
    auto file = MessageFile::load(path, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->find(13)->value, 10);
    // The %s comes back as it stands: reading a message does not format it.
    EXPECT_EQ(file->find(26)->text, "x %s");
    EXPECT_EQ(file->file_name(), path.string());

    {
        // Opening the same path again empties the file first, so the old entries are gone and only
        // the repeated 13 remains to be found.
        std::ofstream out(path, std::ios::binary);
        out << "13 CALLSEC 10\n13 X 1\n";
    }
    EXPECT_FALSE(MessageFile::load(path, error));
    // An error in the content has the same shape from load as from parse, with the full path as
    // the name.
    EXPECT_EQ(error.rfind(path.string() + ":2: repeated number 13", 0), 0u) << error;

    EXPECT_FALSE(MessageFile::load(dir / "missing.MCV", error));
    // A file that cannot be opened has no line number in its message. The reason is compared word
    // for word, so this check relies on the system's text for a missing file.
    EXPECT_EQ(error, (dir / "missing.MCV").string() + ": cannot open: No such file or directory");
    EXPECT_FALSE(MessageFile::load(dir, error));
    // A directory is refused as well; the reason after the prefix is left open.
    EXPECT_EQ(error.rfind(dir.string() + ": cannot open: ", 0), 0u) << error;
}

}  // namespace
