// ASCII rules for user ids, commands and numbers: only A-Z fold to a-z and
// only ASCII digits count, whatever the locale.
#include "wgserver/text/ascii.h"

#include <algorithm>
#include <charconv>

namespace wg {

bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes from 0x80 up fall outside all three ranges, so no part of a UTF-8 sequence beyond ASCII
// counts as a letter or digit.
bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The four-iterator std::equal also compares lengths, so "ann" does not match "anna".
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool less_ignoring_case(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Compared as unsigned so that bytes from 0x80 up sort after ASCII; where char is signed
        // they would be negative and come first.
        return static_cast<unsigned char>(ascii_lower(x)) < static_cast<unsigned char>(ascii_lower(y));
    });
}

std::optional<unsigned long long> parse_decimal(std::string_view text, unsigned long long lo, unsigned long long hi) {
    unsigned long long value = 0;
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(text.data(), last, value);
    // from_chars stops at the first non-digit, so "12x" parses as 12 but leaves end before last
    // and is refused. An overflow shows up in ec.
    if (text.empty() || ec != std::errc{} || end != last || value < lo || value > hi) return std::nullopt;
    return value;
}

std::optional<long long> parse_signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // 18 digits cannot overflow, and no sign may follow the sign.
    if (text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(c); }))
        return std::nullopt;
    // A lone "-" arrives here as an empty text, which passes the digit check above but is refused
    // by parse_decimal.
    const std::optional<unsigned long long> value = parse_decimal(text);
    if (!value) return std::nullopt;
    const auto magnitude = static_cast<long long>(*value);
    return negative ? -magnitude : magnitude;
}

std::optional<uint32_t> parse_hex32(std::string_view text) {
    // Eight digits fill exactly 32 bits, so the shift below never pushes out a set bit.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        // Each digit moves the earlier ones up four bits: "1F" gives 1, then 16 | 15 = 31.
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// For "  say  hi " this returns "say" and leaves "hi"; a blank text gives an empty word and an
// empty rest. Both views point into the caller's characters, which must outlive them.
std::string_view first_word(std::string_view& text) {
    text = trim_spaces(text);
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : trim_spaces(text.substr(end));
    return word;
}

void append_hex_byte(std::string& out, unsigned char byte) {
    // High half first: 0x3F is appended as "3F".
    static constexpr char digits[] = "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace wg
