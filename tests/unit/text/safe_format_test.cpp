// Safe formatter: good formats with their results, refused formats.
#include "wgserver/text/safe_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// An integer argument is 16 bits wide, which is why the tables test -32768 and 32767 as the ends.
HostArg I(int16_t v) { return {HostArgKind::Integer, v, ""}; }
// Taking an unsigned char keeps high bytes positive in the 16-bit field: C(255) printed with %d
// gives 255, not -1.
HostArg C(unsigned char c) { return {HostArgKind::Character, static_cast<int16_t>(c), ""}; }
// The pointer goes in without its length being measured here; PrecisionBoundsTheReadOfAText passes
// a text with no terminator.
HostArg T(const char* s) { return {HostArgKind::Text, 0, s}; }

struct Good {
    std::string format;
    std::vector<HostArg> args;
    std::string result;
};

// Three functions must agree on each row: both match checks accept the format, and safe_format
// then produces the result.
TEST(SafeFormat, GoodFormats) {
    // The less obvious rows follow printf: a minus cancels the zero flag, a plus wins over a
    // blank, a precision on %d turns zero padding off ("%06.3d" of 5 is three blanks and 005), and
    // precision 0 prints no digits for the value 0. For %s and %c a zero flag pads with blanks.
    const std::vector<Good> table = {
        {"", {}, ""},
        {"plain text", {}, "plain text"},
        {"100%%", {}, "100%"},
        {"%%%%", {}, "%%"},
        {"%d", {I(42)}, "42"},
        {"%i", {I(-42)}, "-42"},
        {"%d", {I(0)}, "0"},
        {"%d", {I(-32768)}, "-32768"},
        {"%d", {I(32767)}, "32767"},
        {"%d", {C('/')}, "47"},
        {"%d", {C(255)}, "255"},
        {"%c", {C('/')}, "/"},
        {"%s", {T("hello")}, "hello"},
        {"%s", {T("")}, ""},
        {"%05d", {I(42)}, "00042"},
        {"%05d", {I(-42)}, "-0042"},
        {"%-5d|", {I(42)}, "42   |"},
        {"%-05d|", {I(42)}, "42   |"},
        {"%+d", {I(42)}, "+42"},
        {"% d", {I(42)}, " 42"},
        {"%+ d", {I(42)}, "+42"},
        {"% 05d", {I(7)}, " 0007"},
        {"%.3d", {I(-5)}, "-005"},
        {"%6.3d", {I(5)}, "   005"},
        {"%06.3d", {I(5)}, "   005"},
        {"%.0d", {I(0)}, ""},
        {"%+.0d", {I(0)}, "+"},
        {"%.d", {I(0)}, ""},
        {"%#d", {I(3)}, "3"},
        {"%5c|", {C('x')}, "    x|"},
        {"%-5c|", {C('x')}, "x    |"},
        {"%05c", {C('x')}, "    x"},
        {"%.2c", {C('y')}, "y"},
        {"%-5.5s|", {T("abcdefgh")}, "abcde|"},
        {"%-5.5s|", {T("ab")}, "ab   |"},
        {"%5s|", {T("ab")}, "   ab|"},
        {"%05s|", {T("ab")}, "   ab|"},
        {"%.0s|", {T("ab")}, "|"},
        {"%.10s|", {T("ab")}, "ab|"},
        {"%s bid %d on %c%s", {T("ann"), I(12), C('/'), T("bid")}, "ann bid 12 on /bid"},
        {"\rNow up for bids: %s\rBidding starts at %d.\r",
         {T("a lamp"), I(10)},
         "\rNow up for bids: a lamp\rBidding starts at 10.\r"},
        {"%s", {T("caf\xC3\xA9")}, "caf\xC3\xA9"},
    };
    for (const Good& row : table) {
        SCOPED_TRACE(row.format);
        EXPECT_TRUE(wg::conversions_match(row.format, row.args));
        // The second check sees only the kinds, so a format can be tested before there are any
        // values. It must give the same answer as the check with the arguments.
        std::vector<HostArgKind> kinds;
        for (const HostArg& a : row.args) kinds.push_back(a.kind);
        EXPECT_TRUE(wg::conversions_match_kinds(row.format, kinds));
        // safe_format appends to its output. Starting from "pre:" shows that what was there before
        // is kept.
        std::string out = "pre:";
        ASSERT_TRUE(wg::safe_format(row.format, row.args, out));
        EXPECT_EQ(out, "pre:" + row.result);
    }
}

TEST(SafeFormat, NulCharacterIsOneByte) {
    std::string out;
    HostArg args[] = {C(0)};
    ASSERT_TRUE(wg::safe_format("[%c]", args, out));
    // The length is given because the literal holds a NUL. The character counts as one byte and
    // does not end the output, so the closing bracket still follows.
    EXPECT_EQ(out, std::string("[\0]", 3));
}

struct Refused {
    std::string format;
    std::vector<HostArg> args;
};

// A format is refused when it is cut short, uses a conversion, flag or length outside the small
// allowed set, or does not use its arguments exactly: too many is as wrong as too few, even for an
// empty format.
TEST(SafeFormat, RefusedFormats) {
    // Kinds are not symmetric: %d takes an Integer or a Character, but %c takes only a Character,
    // so I(65) is refused here. A star for the width or precision is refused even when a number is
    // there to fill it, and %% allows nothing between its two signs.
    const std::vector<Refused> table = {
        {"%", {}},
        {"abc%", {}},
        {"%5", {I(1)}},
        {"%-", {I(1)}},
        {"%.", {I(1)}},
        {"%d", {}},
        {"%d %d", {I(1)}},
        {"", {I(1)}},
        {"%d", {I(1), I(2)}},
        {"text", {T("x")}},
        {"%s", {I(1)}},
        {"%s", {C('x')}},
        {"%d", {T("x")}},
        {"%c", {I(65)}},
        {"%c", {T("x")}},
        {"%n", {I(1)}},
        {"%hn", {I(1)}},
        {"%*d", {I(5), I(1)}},
        {"%.*s", {I(5), T("x")}},
        {"%hd", {I(1)}},
        {"%ld", {I(1)}},
        {"%lld", {I(1)}},
        {"%hhd", {I(1)}},
        {"%zd", {I(1)}},
        {"%jd", {I(1)}},
        {"%u", {I(1)}},
        {"%x", {I(1)}},
        {"%X", {I(1)}},
        {"%o", {I(1)}},
        {"%f", {I(1)}},
        {"%e", {I(1)}},
        {"%g", {I(1)}},
        {"%a", {I(1)}},
        {"%p", {T("x")}},
        {"%ls", {T("x")}},
        {"%1$d", {I(1)}},
        {"%'d", {I(1)}},
        {"%I d", {I(1)}},
        {"%5%", {}},
        {"%-%", {}},
        {"% %", {}},
        {"%m", {}},
        {"%C", {C('x')}},
        {"%S", {T("x")}},
        {"%D", {I(1)}},
        {std::string("%\0d", 3), {I(1)}},
        {"%d%", {I(1)}},
    };
    for (const Refused& row : table) {
        SCOPED_TRACE(row.format);
        EXPECT_FALSE(wg::conversions_match(row.format, row.args));
        std::vector<HostArgKind> kinds;
        for (const HostArg& a : row.args) kinds.push_back(a.kind);
        EXPECT_FALSE(wg::conversions_match_kinds(row.format, kinds));
        std::string out = "untouched";
        EXPECT_FALSE(wg::safe_format(row.format, row.args, out));
        // A refusal leaves the output alone. In "%d%" the first conversion is good, yet its 1 must
        // not be left behind.
        EXPECT_EQ(out, "untouched");
    }
}

// Widths and precisions above 4096 act as 4096; they are not refused. The cap bounds what a single
// conversion can produce.
TEST(SafeFormat, WidthAndPrecisionAreCapped) {
    std::string out;
    HostArg i[] = {I(1)};
    // The width is far too big for an int, so the digits have to be read without overflowing. The
    // result is 4095 blanks and the 1.
    ASSERT_TRUE(wg::safe_format("%999999999999999999999d", i, out));
    EXPECT_EQ(out.size(), 4096u);
    EXPECT_EQ(out.back(), '1');
    // Output is appended, so without clearing it the next size would be 8192.
    out.clear();
    // A capped precision gives zeros instead of blanks: 4095 of them before the 1.
    ASSERT_TRUE(wg::safe_format("%.99999d", i, out));
    EXPECT_EQ(out.size(), 4096u);
    out.clear();
    ASSERT_TRUE(wg::safe_format("%4096d", i, out));
    EXPECT_EQ(out.size(), 4096u);
    out.clear();
    HostArg s[] = {T("x")};
    ASSERT_TRUE(wg::safe_format("%-99999s|", s, out));
    // The cap holds for the field, not for the whole output: 4096 columns of padded text plus the
    // bar make 4097.
    EXPECT_EQ(out.size(), 4097u);
    out.clear();
    ASSERT_TRUE(wg::safe_format("%1000000c", std::vector<HostArg>{C('z')}, out));
    EXPECT_EQ(out.size(), 4096u);
}

TEST(SafeFormat, PrecisionBoundsTheReadOfAText) {
    // The text is not terminated within the precision: only that many bytes are read.
    const char bytes[3] = {'a', 'b', 'c'};
    HostArg args[] = {T(bytes)};
    std::string out;
    ASSERT_TRUE(wg::safe_format("%.3s", args, out));
    EXPECT_EQ(out, "abc");
}

// The allowed flags, widths and precisions give what the C library gives.
TEST(SafeFormat, AgreesWithSnprintf) {
    // Pairs are included because flags act on each other, such as minus with zero or plus with
    // blank.
    const char* flag_sets[] = {"", "-", "+", " ", "0", "-+", "+0", " 0", "-0", "+ ", "#"};
    const char* widths[] = {"", "1", "3", "7"};
    const char* precisions[] = {"", ".", ".0", ".2", ".5"};
    const int16_t values[] = {0, 1, -1, 42, -42, 32767, -32768};
    // 128 bytes is ample: the longest result here is a field of 7 between two brackets, 9 bytes
    // and the terminator.
    char expected[128];
    for (const char* flags : flag_sets)
        for (const char* width : widths)
            for (const char* precision : precisions) {
                for (char conv : {'d', 'i'})
                    for (int16_t v : values) {
                        // The brackets make padding at either end part of the comparison. Flags
                        // "-", width "7" and precision ".2" give "[%-7.2d]".
                        std::string format = std::string("[%") + flags + width + precision + conv + "]";
                        std::snprintf(expected, sizeof expected, format.c_str(), static_cast<int>(v));
                        HostArg args[] = {I(v)};
                        std::string out;
                        ASSERT_TRUE(wg::safe_format(format, args, out)) << format;
                        EXPECT_EQ(out, expected) << format << " " << v;
                    }
                // C leaves zero and # undefined for %s and %c, and plus and blank have a meaning
                // only for signed numbers, so there is nothing to compare with. Only no flag and
                // the lone minus go on from here.
                if (std::string(flags).find_first_of("+ #0") != std::string::npos) continue;
                for (const char* text : {"", "a", "abcdef"}) {
                    std::string format = std::string("[%") + flags + width + precision + "s]";
                    std::snprintf(expected, sizeof expected, format.c_str(), text);
                    HostArg args[] = {T(text)};
                    std::string out;
                    ASSERT_TRUE(wg::safe_format(format, args, out)) << format;
                    EXPECT_EQ(out, expected) << format << " " << text;
                }
                // A precision on %c is undefined in C too, so characters are compared only where
                // it is empty; a lone "." counts as a precision.
                if (*precision) continue;
                std::string format = std::string("[%") + flags + width + "c]";
                std::snprintf(expected, sizeof expected, format.c_str(), 'q');
                HostArg args[] = {C('q')};
                std::string out;
                ASSERT_TRUE(wg::safe_format(format, args, out)) << format;
                EXPECT_EQ(out, expected) << format;
            }
}

}  // namespace
