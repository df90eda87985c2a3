// The page's WebSocket frames: what the reader makes of a browser's bytes, and the server's own frames.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wgserver/webio/ws_frames.h"

namespace {

using namespace wg::web;
using Kind = WsEvent::Kind;

// Builds WebSocket frames byte by byte and checks what WsFrameReader makes of them, then checks
// the bytes of the frames the server writes. client_frame and header_only make the input, events()
// feeds it to a reader in pieces and collects what comes out as Seen values, and the table in
// cases() pairs each input with its expected list. LIMIT is the message size given to the readers
// here, and the rows on size are built around it: 100 bytes pass and 101 do not.
constexpr std::size_t LIMIT = 100;

// A client frame: `first` is the first byte (FIN, RSV, opcode); the length in
// its shortest form unless `length_form` says 126 or 127; masked unless told.
std::string client_frame(uint8_t first, const std::string& payload, bool masked = true, int length_form = 0) {
    std::string frame(1, static_cast<char>(first));
    const uint64_t n = payload.size();
    const char mask_bit = masked ? '\x80' : '\0';
    // Up to 125 bytes the length fits in the second byte, up to 65535 it takes two more bytes
    // after the marker 126, and beyond that eight after 127. Forcing 126 on "hello" writes its 5
    // as 00 05, which a reader must refuse as not the shortest.
    const int form = length_form ? length_form : n < 126 ? 0 : n < 65536 ? 126 : 127;
    if (form == 0) {
        frame += static_cast<char>(mask_bit | static_cast<char>(n));
    } else if (form == 126) {
        frame += static_cast<char>(mask_bit | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(mask_bit | 127);
        // Highest byte first, as in the two-byte form above.
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
    }
    if (!masked) return frame + payload;
    // No byte of the key is zero, so a reader that failed to unmask would get every payload byte
    // wrong.
    const std::string key = "\x12\x34\x56\x78";
    frame += key;
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
    return frame;
}

// A frame that declares `n` bytes and brings none of them.
std::string header_only(uint8_t first, uint64_t n) {
    std::string frame(1, static_cast<char>(first));
    frame += '\xFF';  // masked, 64-bit length
    // For 1 << 40 this writes 00 00 01 00 00 00 00 00.
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
    // The mask key ends the frame and no payload follows, so the error must come from the header
    // alone. A reader that waited for the payload would report nothing, and the row would fail.
    return frame + "\x01\x02\x03\x04";
}

// A close code as its two bytes on the wire, high byte first: 1000 is 03 E8.
std::string code(uint16_t c) { return {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)}; }

struct Seen {
    Kind kind;
    std::string payload;
    // Stays 0 for events that carry no code, so the rows for text, binary, ping and pong can leave
    // it out.
    uint16_t code = 0;
    bool operator==(const Seen&) const = default;
};

// Lets GoogleTest print a readable list when two event vectors differ.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{kind " << static_cast<int>(s.kind) << ", \"" << s.payload << "\", " << s.code << "}";
}

// Every event of `bytes`, fed `step` bytes at a time (0: all at once).
std::vector<Seen> events(const std::string& bytes, std::size_t step) {
    WsFrameReader reader(LIMIT);
    std::vector<Seen> seen;
    std::size_t at = 0;
    // Feeding stops once the reader has failed, so the row "nothing after an error" also depends
    // on failed() turning true: otherwise the second frame would be read and add an event.
    while (at < bytes.size() && !reader.failed()) {
        std::string_view chunk = std::string_view(bytes).substr(at, step ? step : std::string::npos);
        // One read gives at most one event and may use only part of the chunk, so the rest is
        // offered again. Two messages in one chunk come out in two passes.
        while (!chunk.empty() && !reader.failed()) {
            WsEvent event;
            const std::size_t used = reader.read(chunk, event);
            chunk.remove_prefix(used);
            // Moves by the bytes used and not by the chunk's size, so the next chunk starts at the
            // first byte the reader has not taken.
            at += used;
            if (event.kind != Kind::None) seen.push_back({event.kind, event.payload, event.code});
            // No event means the reader needs more than this chunk holds.
            if (event.kind == Kind::None) break;
        }
    }
    return seen;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<Seen> expected;
};

// The payload is left empty because the test blanks the reader's own wording before it compares.
Seen error(uint16_t c) { return {Kind::Error, "", c}; }

const std::vector<Case>& cases() {
    // The first byte sets the frame's role: 0x81 is a whole text, 0x01 a text with more to come,
    // 0x80 the last continuation. Limits apply to the joined message, so two fragments of 60 bytes
    // make 120 and are refused though each alone would pass. UTF-8 is judged across fragments too:
    // C3 and A9 are valid only together. Code 1005 is what the reader reports for a close without
    // a code, and is an error when a peer sends it.
    static const std::vector<Case> table = {
        {"masked text", client_frame(0x81, "hi"), {{Kind::Text, "hi"}}},
        {"empty text", client_frame(0x81, ""), {{Kind::Text, ""}}},
        {"two messages in one read",
         client_frame(0x81, "a") + client_frame(0x82, "b"),
         {{Kind::Text, "a"}, {Kind::Binary, "b"}}},
        {"16-bit length", client_frame(0x81, std::string(LIMIT, 'x')), {{Kind::Text, std::string(LIMIT, 'x')}}},
        {"fragments with a ping between",
         client_frame(0x01, "ab") + client_frame(0x89, "p") + client_frame(0x80, "cd"),
         {{Kind::Ping, "p"}, {Kind::Text, "abcd"}}},
        {"a character split over fragments",
         client_frame(0x01, "\xC3") + client_frame(0x80, "\xA9"),
         {{Kind::Text, "\xC3\xA9"}}},
        {"pong", client_frame(0x8A, "x"), {{Kind::Pong, "x"}}},
        {"unmasked client frame", client_frame(0x81, "hi", false), {error(1002)}},
        {"control frame over 125 bytes", client_frame(0x89, std::string(126, 'p')), {error(1002)}},
        {"fragmented control frame", client_frame(0x09, "p"), {error(1002)}},
        {"reserved bit 1", client_frame(0xC1, "hi"), {error(1002)}},
        {"reserved bit 3", client_frame(0x91, "hi"), {error(1002)}},
        {"unknown data opcode", client_frame(0x83, "?"), {error(1002)}},
        {"unknown control opcode", client_frame(0x8B, "?"), {error(1002)}},
        {"64-bit length with the top bit", header_only(0x81, uint64_t{1} << 63), {error(1002)}},
        {"length not in its shortest form", client_frame(0x81, "hello", true, 126), {error(1002)}},
        {"message over the size limit", client_frame(0x81, std::string(LIMIT + 1, 'x')), {error(1009)}},
        {"a huge length refused from its header", header_only(0x82, uint64_t{1} << 40), {error(1009)}},
        {"fragments over the size limit",
         client_frame(0x01, std::string(60, 'x')) + client_frame(0x80, std::string(60, 'x')),
         {error(1009)}},
        {"continuation without a start", client_frame(0x80, "x"), {error(1002)}},
        {"new message inside a fragmented one", client_frame(0x01, "a") + client_frame(0x81, "b"), {error(1002)}},
        {"invalid UTF-8 in text", client_frame(0x81, "\xFF\xFE"), {error(1007)}},
        {"overlong UTF-8 in text", client_frame(0x81, "\xC0\xAF"), {error(1007)}},
        {"text ending inside a character", client_frame(0x81, "ab\xE2\x82"), {error(1007)}},
        {"invalid UTF-8 in binary is fine", client_frame(0x82, "\xFF"), {{Kind::Binary, "\xFF"}}},
        {"close with a code and reason", client_frame(0x88, code(1000) + "bye"), {{Kind::Close, "bye", 1000}}},
        {"close with a private code", client_frame(0x88, code(4000)), {{Kind::Close, "", 4000}}},
        {"close without a code", client_frame(0x88, ""), {{Kind::Close, "", 1005}}},
        {"close of one byte", client_frame(0x88, "\x03"), {error(1002)}},
        {"close code 1005 sent", client_frame(0x88, code(1005)), {error(1002)}},
        {"close code under 1000", client_frame(0x88, code(999)), {error(1002)}},
        {"close code 1016", client_frame(0x88, code(1016)), {error(1002)}},
        {"close code 5000", client_frame(0x88, code(5000)), {error(1002)}},
        {"close reason not UTF-8", client_frame(0x88, code(1000) + "\xFF"), {error(1007)}},
        {"nothing after an error", client_frame(0x81, "x", false) + client_frame(0x81, "y"), {error(1002)}},
    };
    return table;
}

TEST(WsFrameReader, EachCaseMakesItsEventsHoweverTheBytesAreSplit) {
    for (const Case& c : cases()) {
        // One byte at a time splits the header, the length and the mask key at every point. Three
        // does not divide the four-byte key, so the reader must remember its place in the mask
        // from one read to the next.
        for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(step) + " bytes at a time");
            std::vector<Seen> seen = events(c.bytes, step);
            // What was wrong is for the console; the code is what the peer hears.
            for (Seen& s : seen)
                if (s.kind == Kind::Error) {
                    // An error must come with some wording, but the wording itself is not fixed
                    // here.
                    EXPECT_FALSE(s.payload.empty());
                    s.payload.clear();
                }
            EXPECT_EQ(seen, c.expected);
        }
    }
}

TEST(WsFrameReader, PingIsAnsweredByAPongWithItsData) {
    WsFrameReader reader(LIMIT);
    WsEvent event;
    const std::string ping = client_frame(0x89, "ping data");
    ASSERT_EQ(reader.read(ping, event), ping.size());
    ASSERT_EQ(event.kind, Kind::Ping);
    // 0x8A is a final pong and 0x09 the nine bytes of "ping data", unmasked as a server's frames
    // are.
    EXPECT_EQ(ws_frame(WsOpcode::Pong, event.payload), "\x8A\x09ping data");
}

TEST(WsFrames, ServerFramesAreFinalUnmaskedWithTheShortestLength) {
    struct Row {
        std::size_t size;
        std::string header;
    };
    // The sizes stand on both sides of each change of form, 125 and 126, then 65535 and 65536.
    // Headers with zero bytes give their length to std::string, which would otherwise stop at the
    // first zero.
    const std::vector<Row> rows = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7D"},
        {126, std::string("\x81\x7E\x00\x7E", 4)},
        {65535, "\x81\x7E\xFF\xFF"},
        {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        const std::string payload(row.size, 'x');
        EXPECT_EQ(ws_frame(WsOpcode::Text, payload), row.header + payload);
    }
}

TEST(WsFrames, CloseFrameCarriesItsCodeAndAReasonCutBetweenCharacters) {
    // 0x0A is ten bytes: two for the code, 03 F0 for 1008, and eight for "too slow".
    EXPECT_EQ(ws_close_frame(1008, "too slow"), "\x88\x0A\x03\xF0too slow");
    // 122 bytes, then a two-byte character that would pass the 123 allowed.
    const std::string reason = std::string(122, 'r') + "\xC3\xA9";
    const std::string frame = ws_close_frame(1000, reason);
    // A control frame holds 125 bytes, and the code takes two, which leaves 123. The reason is 124
    // long, and a cut at 123 would keep C3 without its A9, so the whole character goes and 122
    // remain.
    EXPECT_EQ(frame.size(), 2u + 2u + 122u);
    // Skips the two header bytes and the two of the code.
    EXPECT_EQ(frame.substr(4), std::string(122, 'r'));
}

}  // namespace
