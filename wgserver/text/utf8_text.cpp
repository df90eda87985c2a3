// Text from the host (8-bit, any bytes) made valid UTF-8, for browsers and terminals.
#include "wgserver/text/utf8_text.h"

#include <cstddef>

namespace wg {

namespace {

// Checks UTF-8 by the sign of one result: utf8_sequence_at gives a positive length for a good
// sequence and a negative one for a bad stretch. sanitize_utf8 copies or replaces by that sign and
// steps over the length either way, while is_valid_utf8 stops at the first bad stretch. The result
// is never 0, so both loops always advance.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

long utf8_sequence_at(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 >= 0x01 && b0 < 0x80) return 1;
    if (b0 == 0x00) return -1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // The k bytes before this point form one bad subpart, and the byte that broke it is read
        // afresh: E2 82 41 gives -2, then 41 is a good character. next_char in text_width.cpp
        // would count E2 and 82 separately.
        if (i + k >= text.size()) return -k;
        unsigned char b = byte(i + k);
        unsigned char min = k == 1 ? lo : 0x80;
        unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return -k;
    }
    return need + 1;
}

char32_t utf8_code_point(std::string_view text, std::size_t i, long length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    // Indexed by sequence length, with no check, so `length` must be a positive result of
    // utf8_sequence_at. E2 82 AC with length 3 goes 0x02, 0x82, 0x20AC.
    static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = byte(0) & lead_mask[length];
    for (long k = 1; k < length; ++k) cp = (cp << 6) | (byte(static_cast<std::size_t>(k)) & 0x3F);
    return cp;
}

std::string sanitize_utf8(std::string_view text) {
    std::string out;
    // Only a first guess at the size: a single bad byte grows to the three of U+FFFD.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        long n = utf8_sequence_at(text, i);
        if (n > 0) {
            out.append(text.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(REPLACEMENT);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // An empty text is valid, and one with a NUL is not.
        long n = utf8_sequence_at(text, i);
        if (n <= 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace wg
