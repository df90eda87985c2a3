// The items file's line rules: how the file is cut into pieces and how a
// piece scans as an item. Inline, so that the host's data directory check
// applies exactly the auction's rules without a second copy of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "gavry/host/host.h"
#include "gavry/shell/text.h"

struct AuctionItem {
    int16_t number;
    int16_t start_bid;
    char description[250];
    char winner[30];
    int16_t sold_price;
    char contact[80];
};

inline constexpr int16_t MAX_ITEMS = 179;  // the array stays below 64 KB
static_assert(sizeof(AuctionItem) * MAX_ITEMS < 65536);

// The items file is read in pieces of at most this many characters (a line
// buffer of 250 bytes, as fgets with 250 reads).
inline constexpr std::size_t ITEM_PIECE_MAX = 249;

// Outcome of scanning one piece of the items file.
enum class ScanResult { Good, Bad };

namespace item_line_detail {

// isspace of the C locale, which is what scanf's %d skips.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// %d into a 16-bit field: blanks skipped, an optional sign, one or more digits.
// Out of range is a bad line: narrowed into the field, it would wrap to
// another amount.
inline bool scan_number(std::string_view text, std::size_t& at, int16_t& value) {
    while (at < text.size() && is_blank(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at >= text.size() || !is_digit(text[at])) return false;
    long magnitude = 0;
    bool too_big = false;
    while (at < text.size() && is_digit(text[at])) {
        if (!too_big) {
            magnitude = magnitude * 10 + (text[at] - '0');
            if (magnitude > 32768) too_big = true;
        }
        ++at;
    }
    const long signed_value = negative ? -magnitude : magnitude;
    if (too_big || signed_value < HOST_NUMBER_MIN || signed_value > HOST_NUMBER_MAX) return false;
    value = static_cast<int16_t>(signed_value);
    return true;
}

inline bool scan_literal(std::string_view text, std::size_t& at, char literal) {
    if (at >= text.size() || text[at] != literal) return false;
    ++at;
    return true;
}

// %[^stop]: one or more characters up to `stop` or the end of the text.
inline bool scan_set(std::string_view text, std::size_t& at, char stop, std::string_view& field) {
    const std::size_t begin = at;
    while (at < text.size() && text[at] != stop) ++at;
    if (at == begin) return false;
    field = text.substr(begin, at - begin);
    return true;
}

}  // namespace item_line_detail

// Scans one piece (its line end, if any, at its end) as the items format does:
// "%d,%d,%[^,],%[^\n]". Numbers outside the 16-bit range make it bad; a
// contact longer than 79 characters is cut (`contact_cut` is then set). The
// piece ends at its first NUL, as a C text would.
inline ScanResult scan_item_line(std::string_view piece, AuctionItem& item, bool& contact_cut) {
    using namespace item_line_detail;
    contact_cut = false;
    const std::size_t nul = piece.find('\0');
    if (nul != std::string_view::npos) piece = piece.substr(0, nul);

    std::size_t at = 0;
    int16_t number = 0;
    int16_t start_bid = 0;
    std::string_view contact;
    std::string_view description;
    if (!scan_number(piece, at, number) || !scan_literal(piece, at, ',')) return ScanResult::Bad;
    if (!scan_number(piece, at, start_bid) || !scan_literal(piece, at, ',')) return ScanResult::Bad;
    if (!scan_set(piece, at, ',', contact) || !scan_literal(piece, at, ',')) return ScanResult::Bad;
    if (!scan_set(piece, at, '\n', description)) return ScanResult::Bad;

    item.number = number;
    item.start_bid = start_bid;
    contact_cut = contact.size() > sizeof item.contact - 1;
    copy_field(item.contact, contact);
    copy_field(item.description, description);
    return ScanResult::Good;
}

// Reads the next piece of an items file opened for reading, as fgets with a
// buffer of 250 bytes does in text mode: CR LF becomes one line end "\n", and a
// piece ends after a line end or after 249 characters. `buffer` receives the
// piece and a terminator; the result is its length, 0 at the end of the file.
inline std::size_t read_item_piece(std::FILE* file, char (&buffer)[ITEM_PIECE_MAX + 1]) {
    std::size_t length = 0;
    while (length < ITEM_PIECE_MAX) {
        int c = std::fgetc(file);
        if (c == EOF) break;
        if (c == '\r') {
            // Text mode: CR LF is one line end; a CR before anything else stays.
            const int next = std::fgetc(file);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, file);
            }
        }
        buffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[length] = '\0';
    return length;
}
