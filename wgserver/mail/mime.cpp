// MIME coding for the mail store: header texts made one line and written as
// quoted strings or RFC 2047 encoded words, bodies as quoted-printable when
// their lines are too long, and the way back for reading stored mail.
#include "wgserver/mail/mime.h"

#include <algorithm>

#include "wgserver/text/ascii.h"

namespace wg {

namespace {

bool is_printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        unsigned char b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x7f;
    });
}

}  // namespace

// A header text on one line: CR, LF and the other control bytes become blanks.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) c = ' ';
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string unbase64(std::string_view text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return out;
}

// RFC 2047 encoded words for a text with bytes outside printable ASCII; each
// word stays under 75 characters and splits no UTF-8 sequence, and the words
// go on folded lines.
std::string encoded_words(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = std::min(text.size(), pos + 45);  // 45 bytes: 60 base64 characters
        while (end < text.size() && end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += "\n ";
        out += "=?utf-8?b?" + base64(text.substr(pos, end - pos)) + "?=";
        pos = end;
    }
    return out;
}

// Decodes the B-encoded words written by encoded_words (others stay as they are).
std::string decode_words(std::string_view value) {
    std::string out;
    std::size_t pos = 0;
    bool after_word = false;
    while (pos < value.size()) {
        std::size_t start = value.find("=?utf-8?b?", pos);
        std::size_t stop = start == std::string_view::npos ? std::string_view::npos : value.find("?=", start + 10);
        if (stop == std::string_view::npos) {
            out += value.substr(pos);
            break;
        }
        std::string_view between = value.substr(pos, start - pos);
        // Blanks between two adjacent encoded words are folding, not text.
        if (!(after_word && between.find_first_not_of(" \t") == std::string_view::npos)) out += between;
        out += unbase64(value.substr(start + 10, stop - start - 10));
        pos = stop + 2;
        after_word = true;
    }
    return out;
}

// A text as a phrase (a display name or a subject): as it is when it is plain
// ASCII that no reader could take for an encoded word, else encoded.
std::string header_phrase(std::string_view text, bool quoted) {
    if (is_printable_ascii(text) && text.find("=?") == std::string_view::npos) {
        if (!quoted) return std::string(text);
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }
    return encoded_words(text);
}

// Quoted-printable (RFC 2045) for a body whose lines are too long to go as they are.
std::string quoted_printable(std::string_view lines) {
    std::string out;
    std::size_t column = 0;
    auto put = [&](std::string_view piece) {
        if (column + piece.size() > 75) {
            out += "=\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(lines[i]);
        if (c == '\n') {
            out += '\n';
            column = 0;
            continue;
        }
        bool line_end_follows = i + 1 == lines.size() || lines[i + 1] == '\n';
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end_follows)) {
            char one = static_cast<char>(c);
            put(std::string_view(&one, 1));
        } else {
            std::string three = "=";
            append_hex_byte(three, c);
            put(three);
        }
    }
    return out;
}

std::string unquoted_printable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\n') {  // soft line break
            ++i;
            continue;
        }
        const auto hex = hex_digit_value;
        if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += '=';
        }
    }
    return out;
}

}  // namespace wg
