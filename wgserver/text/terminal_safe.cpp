// Text made harmless for a terminal, whoever wrote it: the one filter for
// everything the host shows a telnet user or writes to its console.
#include "wgserver/text/terminal_safe.h"

#include <algorithm>
#include <cstddef>

#include "wgserver/text/utf8_text.h"

namespace wg {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

constexpr char32_t ESC = 0x1B, BEL = 0x07, CAN = 0x18, SUB = 0x1A;
constexpr char32_t C1_DCS = 0x90, C1_SOS = 0x98, C1_CSI = 0x9B, C1_ST = 0x9C, C1_OSC = 0x9D, C1_PM = 0x9E,
                   C1_APC = 0x9F;

// One step through the text: a code point of valid UTF-8, a raw C1 byte
// (0x80 to 0x9F outside valid UTF-8, read as the C1 control it would be to
// an 8-bit terminal), or a bad subpart.
struct Unit {
    enum Kind { CODE, BAD } kind;
    char32_t code;
    std::size_t length;
};

Unit unit_at(std::string_view text, std::size_t i) {
    long n = utf8_sequence_at(text, i);
    if (n > 0) return {Unit::CODE, utf8_code_point(text, i, n), static_cast<std::size_t>(n)};
    auto b = static_cast<unsigned char>(text[i]);
    if (b == 0) return {Unit::CODE, 0, 1};
    if (b >= 0x80 && b <= 0x9F) return {Unit::CODE, b, 1};
    return {Unit::BAD, 0, static_cast<std::size_t>(-n)};
}

bool is_c1(char32_t c) { return c >= 0x80 && c <= 0x9F; }

// CSI's parameters, its intermediates, then its final byte, as ECMA-48
// orders them. Anything else ends it early and is read on its own.
std::size_t skip_csi(std::string_view text, std::size_t j) {
    while (j < text.size() && text[j] >= 0x30 && text[j] <= 0x3F) ++j;
    while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x2F) ++j;
    if (j < text.size() && text[j] >= 0x40 && text[j] <= 0x7E) ++j;
    return j;
}

// The payload of OSC, DCS, SOS, PM or APC up to and with its terminator.
// A new escape or C1 control ends it without being taken: it is a sequence
// of its own. Past the limit the rest is text.
std::size_t skip_string(std::string_view text, std::size_t j) {
    const std::size_t end = j + std::min(ESCAPE_STRING_LIMIT, text.size() - j);
    while (j < end) {
        Unit u = unit_at(text, j);
        if (u.kind == Unit::CODE) {
            char32_t c = u.code;
            if (c == ESC) return j + 1 < text.size() && text[j + 1] == '\\' ? j + 2 : j;
            if (c == C1_ST || c == BEL || c == CAN || c == SUB) return j + u.length;
            if (c == '\r' || c == '\n' || is_c1(c)) return j;
        }
        j += u.length;
    }
    return j;
}

// After ESC: the rest of the sequence it begins.
std::size_t skip_escape(std::string_view text, std::size_t j) {
    if (j >= text.size()) return j;
    const char b = text[j];
    if (b == '[') return skip_csi(text, j + 1);
    if (b == ']') return skip_string(text, j + 1);
    if (b == 'P' || b == 'X' || b == '^' || b == '_') return skip_string(text, j + 1);
    if (b >= 0x20 && b <= 0x2F) {  // nF: intermediates, then a final byte
        while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x2F) ++j;
        if (j < text.size() && text[j] >= 0x30 && text[j] <= 0x7E) ++j;
        return j;
    }
    if (b >= 0x30 && b <= 0x7E) return j + 1;
    return j;  // a lone ESC: what follows is read on its own
}

bool plain_ascii(char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of printable ASCII, by far the most of any text, go in one piece.
        std::size_t run = i;
        while (run < text.size() && plain_ascii(text[run])) ++run;
        if (run > i) {
            out.append(text.substr(i, run - i));
            i = run;
            if (i == text.size()) break;
        }
        Unit u = unit_at(text, i);
        const std::size_t start = i;
        i += u.length;
        if (u.kind == Unit::BAD) {
            out.append(REPLACEMENT);
            continue;
        }
        const char32_t c = u.code;
        if (c >= 0xA0) {
            out.append(text.substr(start, u.length));
        } else if (c == '\r' || c == '\n') {
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += ' ';
        } else if (c == ESC) {
            i = skip_escape(text, i);
        } else if (c == C1_CSI) {
            i = skip_csi(text, i);
        } else if (c == C1_OSC || c == C1_DCS || c == C1_SOS || c == C1_PM || c == C1_APC) {
            i = skip_string(text, i);
        }
        // Every other control is dropped.
    }
    return out;
}

}  // namespace wg
