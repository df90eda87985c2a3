// The item catalogue: reading and scanning the items file.
#include "gavry/engine/catalogue.h"

#include <cstdlib>
#include <cstring>

#include "gavry/engine/absentee.h"
#include "gavry/engine/desk.h"
#include "gavry/host/host.h"
#include "gavry/shell/options.h"
#include "gavry/shell/text.h"

ItemCatalogue catalogue;
AuctionState auction_state;

namespace {

constexpr const char* FORMAT_ERROR = "AUCTION. FORMAT ERROR ON LINE: %s";
constexpr const char* CONSOLE_TITLE = "Gavelry";

// The number of a count as text, for console lines (whose integers are 16-bit).
const char* count_text(long value, char (&buffer)[24]) {
    std::snprintf(buffer, sizeof buffer, "%ld", value);
    return buffer;
}

}  // namespace

void load_catalogue() {
    catalogue.item_count = 0;
    // Marks and maxima name lots by their place in the catalogue.
    reset_lots();
    clear_absentee_book();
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
