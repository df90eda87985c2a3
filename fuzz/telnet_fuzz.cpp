// The telnet codec and its line editor on arbitrary input. The first byte
// picks the limits, the echo setting, the terminal mode and a width; the
// rest is fed once whole and once in random-sized chunks (the results must
// agree: the codec is a byte stream machine), and encoded. Input lines and
// encoded output are checked for their promises. A third codec has output
// written between its chunks, as a live connection has: whatever the input
// did to the line, output must come out in network form and the line intact.
#include "wgserver/telnet/telnet_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_line(std::string_view line, std::size_t capacity) {
    check(line.size() <= capacity);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto b = static_cast<uint8_t>(line[i]);
        check((b >= 0x20 && b <= 0x7E) || b >= 0x80);  // no C0 control, ESC or DEL
        if (b == 0xC2 && i + 1 < line.size()) {
            const auto next = static_cast<uint8_t>(line[i + 1]);
            check(next < 0x80 || next > 0x9F);  // no C1 control in UTF-8
        }
    }
}

// IAC leaves only doubled or as a prompt mark (GA, EOR) at the end.
void check_escaped(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<uint8_t>(bytes[i]) != 0xFF) continue;
        check(i + 1 < bytes.size());
        const auto next = static_cast<uint8_t>(bytes[i + 1]);
        check(next == 0xFF || ((next == 0xF9 || next == 0xEF) && i + 2 == bytes.size()));
        ++i;
    }
}

// Lone CR or LF never leave the encoder, and IAC only doubled.
void check_encoded(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        check(b != '\n');  // only as the second half of CR LF, skipped below
        if (b == '\r' || b == 0xFF) {
            check(i + 1 < bytes.size() && static_cast<uint8_t>(bytes[i + 1]) == (b == '\r' ? '\n' : 0xFF));
            ++i;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t config = data[0];
    const std::span<const uint8_t> input(data + 1, size - 1);

    wg::TelnetLimits limits;
    if (config & 1) {  // small limits, to reach them
        limits.line_capacity = 1 + (config >> 4);
        limits.flood_limit = 16 + (config >> 2) * 4;
        limits.subneg_capacity = 1 + (config >> 3);
    }
    const bool agree_echo = config & 2;
    const bool echo_on = config & 4;
    const auto mode = static_cast<wg::TerminalMode>((config >> 3) % 3);
    const std::string naws = "\xFF\xFB\x1F\xFF\xFA\x1F" + std::string(1, '\0') +
                             std::string(1, static_cast<char>(config >> 5 << 2)) + "\0\x18\xFF\xF0";

    wg::TelnetCodec whole(limits);
    wg::TelnetCodec chunked(limits);
    wg::TelnetCodec interleaved(limits);
    for (wg::TelnetCodec* c : {&whole, &chunked, &interleaved}) {
        c->start();
        c->set_mode(mode);
        if (agree_echo) c->feed("\xFF\xFD\x01");
        if (config & 0x80) c->feed(naws);
        c->set_echo(echo_on);
    }

    const wg::TelnetInput a = whole.feed(input);

    wg::TelnetInput b;
    uint32_t rng = 2166136261u;
    for (const uint8_t byte : input) rng = (rng ^ byte) * 16777619u;
    std::size_t pos = 0;
    while (pos < input.size()) {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        const std::size_t n = std::min<std::size_t>(input.size() - pos, 1 + rng % ((rng & 0x100) ? 3 : 64));
        chunked.feed(input.subspan(pos, n), b);
        wg::TelnetInput ignored;
        interleaved.feed(input.subspan(pos, n), ignored);
        const std::string_view text = (rng & 1)   ? "*** news\r\n"
                                      : (rng & 2) ? "Choice: "
                                                  : "\r\nlong "
                                                    "line of output that goes on and on past any row of the screen\r\n";
        std::string screen;
        if (interleaved.screen_output(text, screen)) check_escaped(screen);
        pos += n;
    }

    check(a.lines == b.lines);
    check(a.reply == b.reply);
    check(a.flooding == b.flooding && a.tls == b.tls);
    check(whole.pending_line() == chunked.pending_line());
    check(interleaved.pending_line() == whole.pending_line());
    check(whole.editor().cursor() <= whole.pending_line().size());
    check(whole.width() == chunked.width() && whole.height() == chunked.height());
    check(whole.terminal_type() == chunked.terminal_type());
    for (const auto& line : a.lines) check_line(line, limits.line_capacity);
    check_line(whole.pending_line(), limits.line_capacity);
    check(whole.terminal_type().size() <= limits.subneg_capacity);
    // Replies stay in proportion to the input: no amplification loop. A
    // key may redraw the line (a history step: up to four bytes a byte of
    // the line, with the cursor controls).
    check(a.reply.size() <= (4 * limits.line_capacity + 64) * (input.size() + 1));

    // Encoding, whole and split at one place.
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    wg::TelnetCodec encoder;
    const std::string out = encoder.encode(text);
    check_encoded(out);
    const std::size_t cut = text.empty() ? 0 : rng % text.size();
    wg::TelnetCodec split;
    const std::string first = split.encode(text.substr(0, cut));
    check(first + split.encode(text.substr(cut)) == out);
    return 0;
}
