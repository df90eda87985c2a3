// The item catalogue: reading and scanning the items file.
#include "gavry/engine/catalogue.h"

#include <cstdlib>
#include <cstring>

#include "gavry/host/host.h"
#include "gavry/shell/options.h"
#include "gavry/shell/text.h"

ItemCatalogue catalogue;
AuctionState auction_state;

namespace {

constexpr const char* FORMAT_ERROR = "AUCTION. FORMAT ERROR ON LINE: %s";
constexpr const char* CONSOLE_TITLE = "Gavelry";

// isspace of the C locale, which is what scanf's %d skips.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// %d into a 16-bit field: blanks skipped, an optional sign, one or more digits.
// Out of range is a bad line (the original's int conversion would wrap).
bool scan_number(std::string_view text, std::size_t& at, int16_t& value) {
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
    if (too_big || signed_value < -32768 || signed_value > 32767) return false;
    value = static_cast<int16_t>(signed_value);
    return true;
}

bool scan_literal(std::string_view text, std::size_t& at, char literal) {
    if (at >= text.size() || text[at] != literal) return false;
    ++at;
    return true;
}

// %[^stop]: one or more characters up to `stop` or the end of the text.
bool scan_set(std::string_view text, std::size_t& at, char stop, std::string_view& field) {
    const std::size_t begin = at;
    while (at < text.size() && text[at] != stop) ++at;
    if (at == begin) return false;
    field = text.substr(begin, at - begin);
    return true;
}

// The number of a count as text, for console lines (whose integers are 16-bit).
const char* count_text(long value, char (&buffer)[24]) {
    std::snprintf(buffer, sizeof buffer, "%ld", value);
    return buffer;
}

}  // namespace

ScanResult scan_item_line(std::string_view piece, AuctionItem& item, bool& contact_cut) {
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

std::size_t read_item_piece(std::FILE* file, char (&buffer)[ITEM_PIECE_MAX + 1]) {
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

void load_catalogue() {
    catalogue.item_count = 0;
    std::FILE* file = std::fopen(options.item_file != nullptr ? options.item_file : "", "r");
    if (file == nullptr) return;

    static char piece[ITEM_PIECE_MAX + 1];
    long pieces = 0;
    while (read_item_piece(file, piece) > 0) ++pieces;
    if (pieces == 0) {
        std::fclose(file);
        return;
    }

    std::rewind(file);
    const long kept = pieces < MAX_ITEMS ? pieces : MAX_ITEMS;
    catalogue.item_array = static_cast<AuctionItem*>(std::calloc(static_cast<std::size_t>(kept), sizeof(AuctionItem)));
    if (catalogue.item_array == nullptr) {
        std::fclose(file);
        host_fatal("AUCTION: NOT ENOUGH MEMORY FOR %d ITEMS", static_cast<int16_t>(kept));
    }

    // Every piece is scanned, also those past the kept items, so that a
    // malformed line anywhere still stops the server.
    long index = 0;
    long line = 0;
    long left_out = 0;
    AuctionItem spare;
    std::size_t length;
    while ((length = read_item_piece(file, piece)) > 0) {
        ++line;
        const bool line_too_long = length == ITEM_PIECE_MAX && piece[length - 1] != '\n';
        AuctionItem& item = index < kept ? catalogue.item_array[index] : spare;
        if (index >= kept) std::memset(&spare, 0, sizeof spare);
        bool contact_cut = false;
        if (line_too_long || scan_item_line(std::string_view(piece, length), item, contact_cut) != ScanResult::Good) {
            // A line too long for one piece is refused with its first piece:
            // its continuation would otherwise be scanned as a line of its own.
            std::fclose(file);
            host_fatal(FORMAT_ERROR, piece);
        }
        if (contact_cut) {
            char line_number[24];
            host_console_status(CONSOLE_TITLE, "item line %s: contact cut to 79 characters",
                                count_text(line, line_number));
        }
        if (index < kept) {
            ++index;
            catalogue.item_count = static_cast<int16_t>(index);
        } else {
            ++left_out;
        }
    }
    std::fclose(file);

    if (left_out > 0) {
        char count[24];
        host_console_status(CONSOLE_TITLE, "items file holds more than 179 items: %s left out",
                            count_text(left_out, count));
    }
}

void reload_catalogue() {
    catalogue.item_count = 0;
    std::free(catalogue.item_array);
    catalogue.item_array = nullptr;
    load_catalogue();
}
