// The telnet codec, as tables: bytes fed (in chunks) against what comes out.
#include "wgserver/telnet/telnet_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;

// Byte strings for the tables, concatenated as literals: IAC WILL O_ECHO.
#define IAC "\xFF"
// The names are string literals so that neighbours fuse at compile time. Escapes are resolved
// before the fusing, so a byte written as its own piece cannot swallow hex digits that follow it:
// IAC "b" is 0xFF and the letter b.
#define WILL "\xFB"
#define WONT "\xFC"
#define DO "\xFD"
#define DONT "\xFE"
#define SB "\xFA"
#define SE "\xF0"
#define NOP "\xF1"
#define DM "\xF2"
#define GA "\xF9"
#define AYT "\xF6"
#define EC "\xF7"
#define EL "\xF8"
// This is a NUL: a table string that holds it, or the "\0" of a window size, needs the s suffix,
// as a std::string built from a bare literal stops at the first NUL. A closing ""s gives the
// suffix to the whole fused literal.
#define O_BINARY "\x00"
#define O_ECHO "\x01"
#define O_SGA "\x03"
#define O_TTYPE "\x18"
#define O_EOR "\x19"
#define O_NAWS "\x1F"
#define O_LINEMODE "\x22"
#define ESC "\x1B"
// Six bytes, the "\x01" being SEND; NegotiationNeverLoops cuts exactly that many out of a reply.
#define TTYPE_SEND_REQUEST IAC SB O_TTYPE "\x01" IAC SE

namespace {

// Bytes readable in a failure message.
std::string show(std::string_view bytes) {
    std::string s;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            s += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            s += hex;
        }
    }
    return s;
}

// Lines are quoted so that no lines, shown as [], and one empty line, shown as ["" ], differ in a
// comparison.
std::string show(const std::vector<std::string>& lines) {
    std::string s = "[";
    for (const auto& l : lines) s += "\"" + show(l) + "\" ";
    return s + "]";
}

wg::TelnetLimits cap(std::size_t line_capacity) {
    wg::TelnetLimits limits;
    limits.line_capacity = line_capacity;
    return limits;
}

// Feeds the chunks in order, collecting everything.
wg::TelnetInput feed_all(wg::TelnetCodec& codec, const std::vector<std::string>& feeds) {
    wg::TelnetInput all;
    for (const auto& f : feeds) {
        // The codec keeps unfinished sequences between calls, and feed adds to all rather than
        // starting it over, so the way the input is cut into chunks must not show in the result.
        codec.feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(f.data()), f.size()), all);
    }
    return all;
}

// ---- lines -----------------------------------------------------------------

struct LineRow {
    const char* name;
    std::vector<std::string> feeds;
    std::vector<std::string> lines;
    // What has arrived of a line not yet ended; by default nothing may be left.
    std::string pending = "";
    wg::TelnetLimits limits = {};
};

// A CR ends the line, and an LF or NUL right after it is dropped, even in the next feed or behind
// IAC NOP; so "a\r\r\n" is "a" and an empty line. Erasing takes whole characters: in the row with
// é and €, two erases leave "a". In the row that uncovers a C2, the erase of "a" makes C2 the last
// byte again, so 9B completes a C1 control and both go.
TEST(TelnetCodec, Lines) {
    // With a capacity of 4, "abcdef\bx" keeps "abcd", drops e and f, loses d to the backspace and
    // takes x: "abcx". A character that the limit would split is left out whole, so "abc" and é
    // give "abc".
    const std::vector<LineRow> rows = {
        // Line ends.
        {"CR LF", {"ab\r\n"}, {"ab"}},
        {"CR NUL", {"ab\r\0"s}, {"ab"}},
        {"bare LF", {"ab\n"}, {"ab"}},
        {"CR then text", {"ab\rcd\r\n"}, {"ab", "cd"}},
        {"CR LF split across feeds", {"ab\r", "\ncd\n"}, {"ab", "cd"}},
        {"CR NUL split across feeds", {"ab\r", "\0cd\n"s}, {"ab", "cd"}},
        {"CR at the end of the input", {"ab\r"}, {"ab"}},
        {"CR CR LF", {"a\r\r\n"}, {"a", ""}},
        {"LF LF", {"\n\n"}, {"", ""}},
        {"LF CR LF", {"a\n\r\n"}, {"a", ""}},
        {"CR, IAC NOP, LF is one line end", {"a\r" IAC NOP "\n"}, {"a"}},
        {"byte by byte", {"h", "i", "\r", "\n", "x", "\r", "\0"s}, {"hi", "x"}},
        {"no line end yet", {"abc"}, {}, "abc"},
        // IAC in data and commands.
        {"IAC IAC is 0xFF",
         {"a" IAC IAC "b\n"},
         {"a\xFF"
          "b"}},
        {"IAC IAC split",
         {"a" IAC, IAC "b\n"},
         {"a\xFF"
          "b"}},
        {"NOP, GA, DM, unknown ignored",
         {"a" IAC NOP IAC GA "b" IAC DM IAC "\x01"
          "c\n"},
         {"abc"}},
        {"stray SE ignored", {IAC SE "a\n"}, {"a"}},
        {"negotiation inside a line", {"a" IAC DO O_ECHO "b" IAC, WILL O_NAWS "c\n"}, {"abc"}},
        {"IAC EC", {"abc" IAC EC "\n"}, {"ab"}},
        {"IAC EL", {"abc" IAC EL "d\n"}, {"d"}},
        // Editing.
        {"BS and DEL",
         {"abc\b\x7F"
          "d\n"},
         {"ad"}},
        {"BS on an empty line", {"\b\b" IAC EC "a\n"}, {"a"}},
        {"BS erases a whole UTF-8 character", {"a\xC3\xA9\b\xE2\x82\xAC\x7F\n"}, {"a"}},
        {"BS erases a stray continuation byte alone", {"a\x80\x80\b\n"}, {"a\x80"}},
        // Stripping.
        {"UTF-8 kept", {"\xE2\x82\xAC 5 \xC2\xA9\n"}, {"\xE2\x82\xAC 5 \xC2\xA9"}},
        {"C0 controls dropped", {"a\x01\x07\0b\x1F\x0C\n"s}, {"ab"}},
        {"TAB becomes a blank", {"a\tb\n"}, {"a b"}},
        {"CSI (colour) dropped", {"a" ESC "[1;31mred" ESC "[0m\n"}, {"ared"}},
        {"arrow keys dropped",
         {ESC "[A" ESC "[D" ESC "OB"
              "x\n"},
         {"x"}},
        {"ESC + one byte dropped",
         {ESC "ax" ESC "("
              "By\n"},
         {"xy"}},
        {"ESC ESC [ A (Alt+Up)", {ESC ESC "[Ax\n"}, {"x"}},
        {"ESC sequence split across feeds", {ESC, "[", "31", "m", "ok\n"}, {"ok"}},
        {"IAC inside an ESC sequence",
         {ESC "[" IAC NOP "1m"
              "z\n"},
         {"z"}},
        {"ESC then Enter keeps the line end", {"ab" ESC "\r\n" ESC "[1\n"}, {"ab", ""}},
        {"CSI broken off by UTF-8", {ESC "[\xC3\xA9\n"}, {"\xC3\xA9"}},
        {"ESC before BS: the BS erases", {"ab" ESC "\b\n"}, {"a"}},
        {"C1 controls in UTF-8 dropped, CSI with its final byte",
         {"a\xC2\x9B"
          "1b\xC2\x85"
          "c\n"},
         {"ac"}},
        {"C1 control split across feeds",
         {"\xC2",
          "\x85"
          "x\n"},
         {"x"}},
        {"stray 0x9B without C2 kept", {"\x9B\n"}, {"\x9B"}},
        {"C1 control after an erase uncovers a C2",
         {"\xC2"
          "a\b\x9B"
          "b\n"},
         {"b"}},
        // Capacity.
        {"cut at capacity", {"abcdefg\nxy\n"}, {"abcd", "xy"}, "", cap(4)},
        {"cut across feeds", {"abc", "def", "\n"}, {"abcd"}, "", cap(4)},
        {"cut leaves no half character", {"abc\xC3\xA9\n"}, {"abc"}, "", cap(4)},
        {"BS after the cut frees one byte", {"abcdef\bx\n"}, {"abcx"}, "", cap(4)},
        {"default capacity 255", {std::string(300, 'x') + "\n"}, {std::string(255, 'x')}},
        // Subnegotiations do not leak into lines.
        {"unterminated subnegotiation swallows the rest", {IAC SB O_NAWS "\0\x50\0\x18hello\r\n"s, "more\n"}, {}},
        {"subnegotiation broken off by IAC WILL", {IAC SB O_TTYPE "xx" IAC WILL O_NAWS "hi\n"}, {"hi"}},
        {"over-long subnegotiation discarded", {IAC SB O_TTYPE + std::string(100, 'A') + IAC SE "ok\n"}, {"ok"}},
        {"empty subnegotiation", {IAC SB IAC SE "a\n"}, {"a"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wg::TelnetCodec codec(row.limits);
        const auto got = feed_all(codec, row.feeds);
        EXPECT_EQ(show(got.lines), show(row.lines));
        EXPECT_EQ(show(codec.pending_line()), show(row.pending));
        // No row here runs into the flooding limit; the longest line has 300 bytes.
        EXPECT_FALSE(got.flooding);
    }
}

// ---- negotiation -----------------------------------------------------------

TEST(TelnetCodec, Offer) {
    wg::TelnetCodec codec;
    // The whole offer in its exact order: four options we would do ourselves and three we ask of
    // the client, with binary negotiated in both directions.
    EXPECT_EQ(show(codec.start()), show(IAC WILL O_ECHO IAC WILL O_SGA IAC DO O_NAWS IAC DO O_TTYPE IAC WILL O_BINARY
                                            IAC DO O_BINARY IAC WILL O_EOR ""s));
    EXPECT_EQ(codec.start(), "");  // already asked
}

struct NegotiationRow {
    const char* name;
    std::vector<std::string> feeds;  // after start()
    // The answer to the feeds alone, as the offer returned by start() is thrown away.
    std::string reply;
    std::vector<std::string> lines = {};
};

// start() has already asked, so an agreeing DO or WILL for an offered option is an answer and gets
// none back. In "client changes its mind", DO ECHO settles our offer, DONT is met with WONT and
// the next DO with WILL; WONT NAWS merely refuses our request, and the later WILL is a new offer
// that gets DO.
TEST(TelnetCodec, Negotiation) {
    // In the last row the byte after the final DO is 255 and is taken as the option, not as half
    // of a doubled IAC. An option that is off gets no answer to WONT or DONT, but a repeated WILL
    // is refused again.
    const std::vector<NegotiationRow> rows = {
        {"never answered: lines at once", {"hello\r\n"}, "", {"hello"}},
        {"client agrees to everything",
         {IAC DO O_ECHO IAC DO O_SGA IAC WILL O_NAWS IAC WILL O_TTYPE IAC DO O_BINARY IAC WILL O_BINARY ""s},
         TTYPE_SEND_REQUEST},
        {"client refuses everything",
         {IAC DONT O_ECHO IAC DONT O_SGA IAC WONT O_NAWS IAC WONT O_TTYPE IAC DONT O_BINARY IAC WONT O_BINARY ""s},
         ""},
        {"repeated agreement is not answered", {IAC DO O_ECHO IAC DO O_ECHO, IAC DO O_ECHO}, ""},
        {"repeated refusal is not answered", {IAC DONT O_ECHO IAC DONT O_ECHO}, ""},
        {"unsupported options refused",
         {IAC DO O_LINEMODE IAC WILL O_LINEMODE IAC WILL O_ECHO IAC DO O_NAWS IAC DO O_TTYPE},
         IAC WONT O_LINEMODE IAC DONT O_LINEMODE IAC DONT O_ECHO IAC WONT O_NAWS IAC WONT O_TTYPE},
        {"client offers SGA: accepted", {IAC WILL O_SGA}, IAC DO O_SGA},
        {"client changes its mind",
         {IAC DO O_ECHO, IAC DONT O_ECHO, IAC DO O_ECHO, IAC WONT O_NAWS, IAC WILL O_NAWS},
         IAC WONT O_ECHO IAC WILL O_ECHO IAC DO O_NAWS},
        {"TTYPE SEND only once",
         {IAC WILL O_TTYPE, IAC WONT O_TTYPE, IAC WILL O_TTYPE},
         TTYPE_SEND_REQUEST IAC DONT O_TTYPE IAC DO O_TTYPE},
        {"command split across feeds", {IAC, DO, O_LINEMODE, IAC DO, O_ECHO}, IAC WONT O_LINEMODE},
        {"AYT answered", {IAC AYT}, "\r\n[Yes]\r\n"},
        {"DONT for an option never offered", {IAC DONT O_LINEMODE IAC WONT O_LINEMODE}, ""},
        {"options above 63 and 255 itself refused, each time",
         {IAC WILL "\xC8" IAC DO "\xC8" IAC WONT "\xC8" IAC DONT "\xC8" IAC WILL "\xC8" IAC DO IAC},
         IAC DONT "\xC8" IAC WONT "\xC8" IAC DONT "\xC8" IAC WONT IAC},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wg::TelnetCodec codec;
        codec.start();
        const auto got = feed_all(codec, row.feeds);
        EXPECT_EQ(show(got.reply), show(row.reply));
        EXPECT_EQ(show(got.lines), show(row.lines));
    }
}

TEST(TelnetCodec, NegotiationStates) {
    wg::TelnetCodec codec;
    codec.start();
    EXPECT_FALSE(codec.local_enabled(wg::OPT_ECHO));  // asked, not answered
    // One feed settles three pending requests: our echo and the client's window size go on, our
    // SGA stays off.
    codec.feed(IAC DO O_ECHO IAC WILL O_NAWS IAC DONT O_SGA ""s);
    EXPECT_TRUE(codec.local_enabled(wg::OPT_ECHO));
    EXPECT_TRUE(codec.remote_enabled(wg::OPT_NAWS));
    EXPECT_FALSE(codec.local_enabled(wg::OPT_SGA));
    EXPECT_FALSE(codec.remote_enabled(200));

    // An option above 63 that we ask for keeps its state like any other.
    EXPECT_EQ(show(codec.request_remote(200, true)), show(IAC DO "\xC8"));
    EXPECT_EQ(show(codec.request_remote(200, true)), "");
    codec.feed(IAC WILL "\xC8"s);
    EXPECT_TRUE(codec.remote_enabled(200));
    // The option was on, so the client's WONT is a change of state and is acknowledged with DONT.
    EXPECT_EQ(show(codec.feed(IAC WONT "\xC8"s).reply), show(IAC DONT "\xC8"));
    EXPECT_FALSE(codec.remote_enabled(200));

    // The client asks before our offer: the offer leaves that option out.
    wg::TelnetCodec early;
    // Nothing has been asked yet, so this DO is a request and not an answer: it gets WILL, and
    // ECHO then needs no place in start().
    EXPECT_EQ(show(early.feed(IAC DO O_ECHO ""s).reply), show(IAC WILL O_ECHO));
    EXPECT_EQ(early.start().find(IAC WILL O_ECHO), std::string::npos);
}

// RFC 1143 queue: a change of mind while a request is pending waits for the
// answer. Steps: "+" / "-" ask for our ECHO on / off, anything else is fed.
TEST(TelnetCodec, NegotiationQueue) {
    struct Row {
        const char* name;
        std::vector<std::string> steps;
        std::string sent;  // by all steps together
        bool echo_after;
    };
    // Every row begins with our WILL ECHO from start() unanswered. In the first, "-" sends nothing
    // and is remembered; DO then brings out the WONT, and DONT confirms it. In "on while
    // disabling", "-" sends WONT at once, as ECHO is on by then, and the "+" waits for DONT before
    // WILL goes out.
    const std::vector<Row> rows = {
        {"off while asking: queued, WONT after DO", {"-", IAC DO O_ECHO, IAC DONT O_ECHO}, IAC WONT O_ECHO, false},
        {"off and on again while asking: nothing queued", {"-", "+", IAC DO O_ECHO}, "", true},
        {"off while asking, refused: nothing more", {"-", IAC DONT O_ECHO}, "", false},
        {"on while disabling: WILL after DONT",
         {IAC DO O_ECHO, "-", "+", IAC DONT O_ECHO, IAC DO O_ECHO},
         IAC WONT O_ECHO IAC WILL O_ECHO,
         true},
        {"peer error: DO answering our WONT", {IAC DO O_ECHO, "-", IAC DO O_ECHO}, IAC WONT O_ECHO, false},
        {"asking again while asking: nothing", {"+", "+", IAC DO O_ECHO, "+"}, "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wg::TelnetCodec codec;
        codec.start();
        std::string sent;
        for (const auto& step : row.steps) {
            // Fed steps begin with IAC, so these one-character marks cannot be mistaken for input.
            if (step == "+" || step == "-") {
                sent += codec.request_local(wg::OPT_ECHO, step == "+");
            } else {
                sent += codec.feed(step).reply;
            }
        }
        EXPECT_EQ(show(sent), show(row.sent));
        EXPECT_EQ(codec.local_enabled(wg::OPT_ECHO), row.echo_after);
    }
}

// Peers that answer every command they get, however they like: the
// exchange must die out, as we answer only changes of state.
TEST(TelnetCodec, NegotiationNeverLoops) {
    using Answer = std::function<uint8_t(uint8_t verb)>;
    struct Peer {
        const char* name;
        Answer answer;
    };
    const std::vector<Peer> peers = {
        {"acknowledges everything",
         [](uint8_t v) -> uint8_t {
             // WILL, WONT and DO are tested in turn, so the last arm is the answer to DONT.
             return v == wg::TN_WILL   ? wg::TN_DO
                    : v == wg::TN_WONT ? wg::TN_DONT
                    : v == wg::TN_DO   ? wg::TN_WILL
                                       : wg::TN_WONT;
         }},
        {"refuses everything",
         [](uint8_t v) -> uint8_t { return v == wg::TN_WILL || v == wg::TN_WONT ? wg::TN_DONT : wg::TN_WONT; }},
        {"says the opposite",
         [](uint8_t v) -> uint8_t {
             return v == wg::TN_WILL   ? wg::TN_DONT
                    : v == wg::TN_WONT ? wg::TN_DO
                    : v == wg::TN_DO   ? wg::TN_WONT
                                       : wg::TN_WILL;
         }},
        {"mirrors", [](uint8_t v) { return v; }},
        {"always yes",
         [](uint8_t v) -> uint8_t { return v == wg::TN_WILL || v == wg::TN_WONT ? wg::TN_DO : wg::TN_WILL; }},
    };
    for (const auto& peer : peers) {
        // With toggle, we change our requests while the offer is still unanswered, so that queued
        // changes are tried against the same peers; for SGA, off and on again cancel out.
        for (const bool toggle : {false, true}) {
            SCOPED_TRACE(std::string(peer.name) + (toggle ? ", we change our mind" : ""));
            wg::TelnetCodec codec;
            std::string sent = codec.start();
            if (toggle) {
                sent += codec.request_local(wg::OPT_ECHO, false);
                sent += codec.request_remote(wg::OPT_NAWS, false);
                sent += codec.request_local(wg::OPT_SGA, false);
                sent += codec.request_local(wg::OPT_SGA, true);
            }
            int rounds = 0;
            // The bound of 10 makes an endless exchange fail the checks below instead of hanging
            // the test.
            while (!sent.empty() && rounds < 10) {
                std::string answer;
                // A negotiation command is three bytes: IAC, verb and option. After one is
                // answered, i moves by 2 in the body and by 1 here, so its option byte is not read
                // as the start of another command.
                for (std::size_t i = 0; i + 2 < sent.size(); ++i) {
                    const auto verb = static_cast<uint8_t>(sent[i + 1]);
                    // WILL, WONT, DO and DONT are 0xFB to 0xFE, so comparing with the lowest
                    // accepts all four and leaves out SB at 0xFA.
                    if (static_cast<uint8_t>(sent[i]) == wg::TN_IAC && verb >= wg::TN_WILL) {
                        answer += {IAC[0], static_cast<char>(peer.answer(verb)), sent[i + 2]};
                        i += 2;
                    }
                }
                sent = codec.feed(answer).reply;
                // The TTYPE request is no negotiation: the peer does not answer it.
                if (sent.find(TTYPE_SEND_REQUEST) != std::string::npos) sent.erase(sent.find(TTYPE_SEND_REQUEST), 6);
                ++rounds;
            }
            EXPECT_TRUE(sent.empty()) << show(sent);
            EXPECT_LE(rounds, 3);
        }
    }
}

// ---- echo ------------------------------------------------------------------

struct EchoRow {
    const char* name;
    std::vector<std::string> feeds;
    std::string echo;
    bool agreed = true;   // the client sent DO ECHO
    bool echo_on = true;  // set_echo()
    wg::TelnetLimits limits = {};
};

// The echo comes back in reply. A C2 is held back until the next byte shows whether it belongs to
// a character or a C1 control, so an erase in between has nothing to undo on the screen. In the
// capacity row, c finds both places taken and is neither kept nor shown, but the line end still
// is.
TEST(TelnetCodec, Echo) {
    const std::vector<EchoRow> rows = {
        {"printable and line end", {"ab\r\n"}, "ab\r\n"},
        {"CR NUL: one CR LF", {"a\r", "\0"s}, "a\r\n"},
        {"bare LF: CR LF", {"a\n"}, "a\r\n"},
        {"erase", {"ab\b"}, "ab\b \b"},
        {"erase on an empty line: nothing", {"\b\x7F"}, ""},
        {"erase line", {"ab" IAC EL}, "ab\b \b\b \b"},
        {"a UTF-8 character erased once", {"\xC3\xA9\b"}, "\xC3\xA9\b \b"},
        {"controls and escapes not echoed", {"a" ESC "[Ab\x07"}, "ab"},
        {"TAB echoed as a blank", {"\t"}, " "},
        {"a byte that is no UTF-8 echoed as U+FFFD", {IAC IAC "\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"C1 control not echoed", {"\xC2\x9B"}, ""},
        {"C2 echoed with its continuation", {"\xC2", "\xA9"}, "\xC2\xA9"},
        {"C2 erased before it was echoed", {"\xC2\b"}, ""},
        {"bytes past the capacity not echoed", {"abc\n"}, "ab\r\n", true, true, cap(2)},
        {"client never agreed (netcat)", {"ab\r\n"}, "", false},
        {"echo off (password)", {"secret\b\r\n"}, "", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wg::TelnetCodec codec(row.limits);
        codec.start();
        // Without DO ECHO our offer stays open, and set_echo(true) alone must not start the echo.
        if (row.agreed) codec.feed(IAC DO O_ECHO ""s);
        codec.set_echo(row.echo_on);
        EXPECT_EQ(codec.echoing(), row.agreed && row.echo_on);
        // Bytes returned by the calls above are not part of this comparison, which sees the
        // replies to the row's own feeds.
        EXPECT_EQ(show(feed_all(codec, row.feeds).reply), show(row.echo));
    }
}

// ---- subnegotiations -------------------------------------------------------

struct SubRow {
    const char* name;
    std::vector<std::string> feeds;
    // 0 means that no valid report has come.
    uint16_t width;
    uint16_t height;
    std::string ttype = "";
};

TEST(TelnetCodec, Subnegotiation) {
    // Width and height take two bytes each, high byte first: 00 50 is 80 and 00 18 is 24.
    const std::string naws_80x24 = IAC SB O_NAWS "\0\x50\0\x18" IAC SE ""s;
    // A 255 inside a subnegotiation is sent doubled: 00 FF FF 01 00 unfolds to 00 FF and 01 00, so
    // 255 by 256. A size counts if it has four bytes and IAC SE closes it. Control bytes are taken
    // out of a type name singly, so "vt", ESC, "100", CR gives "vt100"; a name over the bound is
    // dropped whole, not shortened.
    const std::vector<SubRow> rows = {
        {"NAWS 80x24", {naws_80x24}, 80, 24},
        {"NAWS with an escaped 255", {IAC SB O_NAWS "\0" IAC IAC "\x01\0" IAC SE ""s}, 255, 256},
        {"NAWS 65535x65535", {IAC SB O_NAWS IAC IAC IAC IAC IAC IAC IAC IAC IAC SE}, 65535, 65535},
        {"NAWS byte by byte", {IAC, SB, O_NAWS ""s, "\0"s, IAC, IAC, "\0"s, "\x18", IAC, SE}, 255, 24},
        {"NAWS update", {naws_80x24, IAC SB O_NAWS "\0\x84\0\x2B" IAC SE ""s}, 132, 43},
        {"NAWS of the wrong length ignored", {IAC SB O_NAWS "\0\x50\0" IAC SE ""s}, 0, 0},
        {"NAWS unterminated", {IAC SB O_NAWS "\0\x50\0\x18"s}, 0, 0},
        {"NAWS broken off by a command", {IAC SB O_NAWS "\0\x50\0\x18" IAC WILL O_NAWS ""s}, 0, 0},
        {"TTYPE IS",
         {IAC SB O_TTYPE "\0"
                         "xterm-256color" IAC SE ""s},
         0,
         0,
         "xterm-256color"},
        {"TTYPE IS with control bytes",
         {IAC SB O_TTYPE "\0"
                         "vt\x1B"
                         "100\r" IAC SE ""s},
         0,
         0,
         "vt100"},
        {"TTYPE over the bound discarded", {IAC SB O_TTYPE "\0"s + std::string(70, 'A') + IAC SE}, 0, 0},
        {"TTYPE SEND from the client ignored", {IAC SB O_TTYPE "\x01" IAC SE}, 0, 0},
        {"both, in one feed",
         {IAC SB O_TTYPE "\0"
                         "ANSI" IAC SE ""s +
          naws_80x24},
         80,
         24,
         "ANSI"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wg::TelnetCodec codec;
        codec.start();
        codec.feed(IAC WILL O_NAWS IAC WILL O_TTYPE);
        feed_all(codec, row.feeds);
        EXPECT_EQ(codec.width(), row.width);
        EXPECT_EQ(codec.height(), row.height);
        EXPECT_EQ(codec.terminal_type(), row.ttype);
    }
}

// ---- flooding and TLS ------------------------------------------------------

struct GuardRow {
    const char* name;
    std::vector<std::string> feeds;
    bool flooding;
    bool tls = false;
    std::vector<std::string> lines = {};
};

TEST(TelnetCodec, FloodingAndTls) {
    std::string naws_updates;
    // 1000 reports of 9 bytes are 9000 bytes without a line end, well over the 4096 allowed for
    // data, and must still not count as flooding.
    for (int i = 0; i < 1000; ++i) naws_updates += IAC SB O_NAWS "\0\x50\0\x18" IAC SE ""s;
    const std::string hello = "\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03"s;
    // The limit is passed at byte 4097, here as 4000 and 97 over two feeds; 1400 arrow keys pass
    // it too, with 4200 bytes that put nothing in the line. In the "stays set" row the "ok" after
    // the 5000 x's is not delivered either. TLS is recognised when 0x16 and 0x03 are the first two
    // bytes of the connection, also when they come in separate feeds.
    const std::vector<GuardRow> rows = {
        {"4096 bytes without a line end", {std::string(4096, 'x')}, false},
        {"4097 bytes without a line end", {std::string(4000, 'x'), std::string(97, 'x')}, true},
        {"line ends reset the count",
         {std::string(4000, 'x') + "\n" + std::string(4000, 'x')},
         false,
         false,
         {std::string(255, 'x')}},
        {"stays set after a line end, and the line too long goes nowhere",
         {"first\n" + std::string(5000, 'x') + "\nok\n"},
         true,
         false,
         {"first"}},
        {"escape sequences count",
         {[] {
             std::string s;
             for (int i = 0; i < 1400; ++i) s += ESC "[A";
             return s;
         }()},
         true},
        {"an endless subnegotiation counts", {IAC SB O_TTYPE + std::string(5000, 'x')}, true},
        {"negotiation does not count", {naws_updates}, false},
        {"TLS ClientHello", {hello + "\r\n"}, false, true},
        {"TLS ClientHello split after 0x16", {"\x16", hello.substr(1), "a\n"}, false, true},
        {"0x16 then text is telnet",
         {"\x16"
          "a\n"},
         false,
         false,
         {"a"}},
        {"0x16 0x03 later is telnet", {"a\x16\x03\n"}, false, false, {"a"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wg::TelnetCodec codec;
        codec.start();
        const auto got = feed_all(codec, row.feeds);
        EXPECT_EQ(got.flooding, row.flooding);
        EXPECT_EQ(codec.flooding(), row.flooding);
        EXPECT_EQ(got.tls, row.tls);
        EXPECT_EQ(codec.tls_detected(), row.tls);
        EXPECT_EQ(show(got.lines), show(row.lines));
        if (row.tls) {
            // A TLS client expects TLS records, so neither an echo nor a telnet answer may go back
            // to it.
            EXPECT_EQ(got.reply, "");
        }
    }
}

// ---- output ----------------------------------------------------------------

struct EncodeRow {
    std::vector<std::string> texts;  // encoded one after the other
    std::string bytes;
};

// Line ends go out as CR LF. A lone CR counts as one, and an LF right after it belongs to it,
// across calls too: "a\r" then "\nb" has one line end, "a\r" then "b\n" has two. In the other
// order, LF then CR, they are two. A raw 0xFF is doubled, while the bytes C3 BF are left alone.
TEST(TelnetCodec, Encode) {
    const std::vector<EncodeRow> rows = {
        {{""}, ""},
        {{"plain"}, "plain"},
        {{"a\r\nb"}, "a\r\nb"},
        {{"a\nb"}, "a\r\nb"},
        {{"a\rb"}, "a\r\nb"},
        {{"\n\n"}, "\r\n\r\n"},
        {{"\r\r\n"}, "\r\n\r\n"},
        {{"a\n\r"}, "a\r\n\r\n"},
        {{"\xFF"}, IAC IAC},
        {{"\xC3\xBF\xFF\xFF"}, "\xC3\xBF" IAC IAC IAC IAC},
        {{"a\r", "\nb"}, "a\r\nb"},  // CR LF split across calls
        {{"a\r", "b\n"}, "a\r\nb\r\n"},
        {{"a\n", "\nb"}, "a\r\n\r\nb"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(show(row.bytes));
        // One codec serves all texts of the row, since a CR at the end of one decides about an LF
        // at the start of the next.
        wg::TelnetCodec codec;
        std::string out;
        for (const auto& t : row.texts) out += codec.encode(t);
        EXPECT_EQ(show(out), show(row.bytes));
    }
}

}  // namespace

// ---- client modes ----------------------------------------------------------

namespace {

// The "\0" is the IS code, and the suffix on this fused literal keeps that NUL in the string.
std::string ttype_is(std::string_view name) { return IAC SB O_TTYPE "\0"s + std::string(name) + IAC SE; }

struct ModeRow {
    const char* name;
    std::vector<std::string> feeds;  // after start()
    bool line_mode;
    std::string reply;  // to the feeds
    // The user's choice; Automatic leaves the decision to the negotiation and the terminal name.
    wg::TerminalMode mode = wg::TerminalMode::Automatic;
};

}  // namespace

// With Automatic, a refused ECHO or the name of a MUD client leads to line mode, while silence
// does not. In these rows the name arrives after ECHO was agreed, so the echo has to be withdrawn
// with WONT. With TerminalMode::Line no name is needed, and the WONT already follows the client's
// DO.
TEST(TelnetCodec, ClientModes) {
    const std::vector<ModeRow> rows = {
        {"telnet agrees to echo: character mode", {IAC DO O_ECHO IAC DO O_SGA}, false, ""},
        {"netcat never answers: no line mode, nothing sent", {"hello\r\n"}, false, ""},
        {"echo refused: line mode", {IAC DONT O_ECHO}, true, ""},
        {"a MUD client by name: line mode, our echo withdrawn",
         {IAC DO O_ECHO IAC WILL O_TTYPE, ttype_is("TINTIN++")},
         true,
         TTYPE_SEND_REQUEST IAC WONT O_ECHO},
        {"Mudlet too",
         {IAC DO O_ECHO IAC WILL O_TTYPE, ttype_is("Mudlet 4.17")},
         true,
         TTYPE_SEND_REQUEST IAC WONT O_ECHO},
        {"an xterm is no MUD client",
         {IAC DO O_ECHO IAC WILL O_TTYPE, ttype_is("XTERM-256COLOR")},
         false,
         TTYPE_SEND_REQUEST},
        {"the user's line mode wins over the terminal", {IAC DO O_ECHO}, true, IAC WONT O_ECHO, wg::TerminalMode::Line},
        {"the user's character mode wins over the name",
         {IAC DO O_ECHO IAC WILL O_TTYPE, ttype_is("tintin++")},
         false,
         TTYPE_SEND_REQUEST,
         wg::TerminalMode::Character},
        {"a client asking for everything",
         {IAC WILL O_ECHO IAC DO O_LINEMODE IAC DO O_ECHO IAC WILL O_SGA},
         false,
         IAC DONT O_ECHO IAC WONT O_LINEMODE IAC DO O_SGA},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wg::TelnetCodec codec;
        codec.start();
        // Called while the offer is unanswered, so the effect on ECHO shows in the reply to the
        // client's DO.
        codec.set_mode(row.mode);
        const auto got = feed_all(codec, row.feeds);
        EXPECT_EQ(codec.line_mode(), row.line_mode);
        EXPECT_EQ(show(got.reply), show(row.reply));
    }
}

// In line mode a password still goes unseen: our echo is asked for at the
// prompt and given back after it.
TEST(TelnetCodec, PasswordInLineMode) {
    wg::TelnetCodec codec;
    codec.start();
    codec.feed(IAC DO O_ECHO IAC WILL O_TTYPE);
    // The name switches the codec to line mode, so the echo agreed just before is withdrawn.
    EXPECT_EQ(show(codec.feed(ttype_is("TINTIN++")).reply), show(IAC WONT O_ECHO));
    codec.feed(IAC DONT O_ECHO);
    // WILL ECHO tells the client to stop its own echo and leave it to us; with set_echo(false) the
    // codec then echoes nothing, so the password appears on neither side.
    EXPECT_EQ(show(codec.set_echo(false)), show(IAC WILL O_ECHO));
    codec.feed(IAC DO O_ECHO);
    const auto typed = codec.feed("secret\r\n");
    EXPECT_EQ(typed.lines, std::vector<std::string>{"secret"});
    EXPECT_EQ(typed.reply, "");
    EXPECT_EQ(show(codec.set_echo(true)), show(IAC WONT O_ECHO));
    // Claiming the echo for the password must not be taken for a change to character mode.
    EXPECT_TRUE(codec.line_mode());
}

// TinTin++ never answers our WONT ECHO; its password must stay unseen all the same.
TEST(TelnetCodec, PasswordForAClientThatNeverAcknowledgesWont) {
    wg::TelnetCodec codec;
    codec.start();
    codec.feed(IAC DO O_ECHO IAC WILL O_TTYPE);
    EXPECT_EQ(show(codec.feed(ttype_is("TINTIN++")).reply), show(IAC WONT O_ECHO));
    // The WILL goes out although no DONT has confirmed the WONT above. Queued as in
    // NegotiationQueue, it would wait for an answer that does not come, and the client would go on
    // showing what is typed.
    EXPECT_EQ(show(codec.set_echo(false)), show(IAC WILL O_ECHO));
    codec.feed(IAC DO O_ECHO);
    EXPECT_EQ(codec.feed("secret\r\n").reply, "");
    EXPECT_EQ(show(codec.set_echo(true)), show(IAC WONT O_ECHO));
}

TEST(TelnetCodec, PromptMarks) {
    struct Row {
        const char* name;
        std::string negotiation;
        std::string text;
        std::string sent;  // "" when the text goes out as it is
    };
    // Text that does not finish its last line counts as a prompt, and in line mode gets a mark
    // behind it: EOR (0xEF) if the client agreed to that option, GA otherwise. The last row gets
    // no mark, but doubling its 0xFF is a change as well.
    const std::vector<Row> rows = {
        {"line mode: a prompt ends in GA", IAC DONT O_ECHO, "Choice: ", "Choice: " IAC GA},
        {"line mode with EOR: EOR", IAC DONT O_ECHO IAC DO O_EOR, "Choice: ", "Choice: " IAC "\xEF"},
        {"line mode: whole lines get no mark", IAC DONT O_ECHO, "Ann: hi\r\n", ""},
        {"character mode: no mark", IAC DO O_ECHO, "Choice: ", ""},
        {"netcat: no mark, even where line mode would be", "", "Choice: ", ""},
        {"IAC in the text doubled", IAC DO O_ECHO, "a\xFF\r\n", "a" IAC IAC "\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wg::TelnetCodec codec;
        codec.start();
        codec.feed(row.negotiation);
        std::string sent;
        const bool changed = codec.screen_output(row.text, sent);
        // False means that the text can be sent as it stands, which the rows write as an empty
        // sent.
        EXPECT_EQ(changed, !row.sent.empty());
        EXPECT_EQ(show(sent), show(row.sent));
    }
}

TEST(TelnetCodec, BadSubnegotiations) {
    struct Row {
        const char* name;
        std::string bytes;
        bool flooding;
        uint16_t width, height;
        unsigned editor_width;
    };
    const std::string mib(1 << 20, 'A');
    // A bad size is stored as reported, but the editor works with a usable one: 0 becomes 80 and 5
    // becomes 20, while 65535 is taken as it is. The 1 MiB payloads leave size and name unset and
    // count as flooding, even though IAC SE closes them.
    const std::vector<Row> rows = {
        {"1 MiB TTYPE: discarded, counted as flooding", IAC SB O_TTYPE "\0"s + mib + IAC SE "ok\r\n", true, 0, 0, 80},
        {"1 MiB NAWS: discarded, counted as flooding", IAC SB O_NAWS + mib + IAC SE "ok\r\n", true, 0, 0, 80},
        {"NAWS 0x0: width unknown, 80 assumed", IAC SB O_NAWS "\0\0\0\0"s IAC SE, false, 0, 0, 80},
        {"NAWS 65535x65535", IAC SB O_NAWS IAC IAC IAC IAC IAC IAC IAC IAC IAC SE, false, 65535, 65535, 65535},
        {"NAWS 5 wide: rows of 20 at least", IAC SB O_NAWS "\0\x05\0\x05"s IAC SE, false, 5, 5, 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wg::TelnetCodec codec;
        codec.start();
        codec.feed(IAC WILL O_NAWS IAC WILL O_TTYPE IAC DO O_ECHO);
        const auto got = codec.feed(row.bytes);
        EXPECT_EQ(got.flooding, row.flooding);
        EXPECT_EQ(codec.width(), row.width);
        EXPECT_EQ(codec.height(), row.height);
        EXPECT_EQ(codec.terminal_type(), "");
        std::string sent;
        codec.screen_output("x", sent);
        EXPECT_EQ(codec.editor().width(), row.editor_width);
    }
}

TEST(TelnetCodec, PlainLinesShareTheirScreenBytes) {
    struct Row {
        const char* name;
        std::string setup;   // fed after start(): negotiation, typing
        std::string before;  // output before the text
        std::string text;
        // The width the text would be wrapped at, or nullopt when its bytes cannot be shared,
        // because of what stands on this connection's row or of the text itself.
        std::optional<unsigned> width;
    };
    // 101 columns, so it has to wrap at 80 as well as at 40; at 80 the break falls on the blank
    // and leaves 60 and 40.
    const std::string long_line = std::string(60, 'a') + " " + std::string(40, 'b') + "\r\n";
    const std::vector<Row> rows = {
        {"a short line on an empty row", IAC DO O_ECHO, "", "Ann: hi\r\n", 80},
        {"a line to wrap at 80", IAC DO O_ECHO, "", long_line, 80},
        {"wrapped at the client's 40", IAC DO O_ECHO IAC WILL O_NAWS IAC SB O_NAWS "\0\x28\0\x18"s IAC SE, "",
         long_line, 40},
        {"after whole lines", IAC DO O_ECHO, "Bob: yes\r\n", long_line, 80},
        {"line mode", IAC DONT O_ECHO, "", long_line, 80},
        {"a partial line typed: its own bytes", IAC DO O_ECHO "ab", "", long_line, std::nullopt},
        {"a prompt on the row", IAC DO O_ECHO, "Choice: ", long_line, std::nullopt},
        {"a prompt of its own at the end", IAC DO O_ECHO, "", "Ann: hi\r\nChoice: ", std::nullopt},
        {"an IAC to double", IAC DO O_ECHO, "", "a\xFF\r\n", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wg::TelnetCodec first, second;
        // Both codecs go through the same setup, so they start the comparison from equal states.
        for (wg::TelnetCodec* codec : {&first, &second}) {
            codec->start();
            codec->feed(row.setup);
            std::string ignored;
            if (!row.before.empty()) codec->screen_output(row.before, ignored);
        }
        EXPECT_EQ(first.plain_lines_width(row.text), row.width);
        if (!row.width) continue;
        // One connection makes the bytes, the other takes them: afterwards
        // both screens are in the same state.
        std::string made;
        const bool changed = first.screen_output(row.text, made);
        // The short line fits its row and passes unchanged; the long one is rewritten with line
        // breaks.
        EXPECT_EQ(changed, row.text == long_line);
        ASSERT_EQ(second.plain_lines_width(row.text), row.width);
        // second does not build the bytes itself. This call tells it that such lines were shown,
        // so that its record of the screen moves on as if it had.
        second.shown_plain_lines();
        std::vector<std::string> after(2);
        // Equal states are proved by equal behaviour: a prompt, some typing and then a long line,
        // which in character mode has to erase and redraw both, bring out any difference in what
        // the codecs believe is on the row.
        for (int i = 0; i < 2; ++i) {
            wg::TelnetCodec& codec = i == 0 ? first : second;
            codec.screen_output("Bid: ", after[i]);
            after[i] += codec.feed("12").reply;
            codec.screen_output(long_line, after[i]);
        }
        EXPECT_EQ(show(after[0]), show(after[1]));
    }
}
