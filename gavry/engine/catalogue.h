// The item catalogue and the record of the running auction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

struct AuctionItem {
    int16_t number;
    int16_t start_bid;
    char description[250];
    char winner[30];
    int16_t sold_price;
    char contact[80];
};

inline constexpr int16_t MAX_ITEMS = 179;   // the array stays below 64 KB
static_assert(sizeof(AuctionItem) * MAX_ITEMS < 65536);

// The items file is read in pieces of at most this many characters (a line
// buffer of 250 bytes, as fgets with 250 reads).
inline constexpr std::size_t ITEM_PIECE_MAX = 249;

struct ItemCatalogue {
    AuctionItem* item_array;   // null while empty
    int16_t item_count;
};

enum AuctionStateNumber : int16_t {
    IDLE = 0,
    BIDDING = 1,
    NEXT_ITEM = 2,
    CLOSED = 4,
};

struct AuctionState {
    int16_t state;          // an AuctionStateNumber
    int16_t clock;
    int16_t item_index;     // -1 for none
    int16_t high_bid;
    int16_t min_next_bid;
    int16_t calls;
    char high_bidder[30];
};

inline constexpr const char* STARTING_BID = "(Starting Bid)";

extern ItemCatalogue catalogue;
extern AuctionState auction_state;

// An item counts as sold once it has a winner, also when it went for 0.
inline bool item_sold(const AuctionItem& item) {
    return item.winner[0] != '\0' || item.sold_price != 0;
}

// Outcome of scanning one piece of the items file.
enum class ScanResult { Good, Bad };

// Scans one piece (its line end, if any, at its end) as the items format does:
// "%d,%d,%[^,],%[^\n]". Numbers outside the 16-bit range make it bad; a
// contact longer than 79 characters is cut (`contact_cut` is then set). The
// piece ends at its first NUL, as a C text would.
ScanResult scan_item_line(std::string_view piece, AuctionItem& item, bool& contact_cut);

// Reads the next piece of an items file opened for reading, as fgets with a
// buffer of 250 bytes does in text mode: CR LF becomes one line end "\n", and a
// piece ends after a line end or after 249 characters. `buffer` receives the
// piece and a terminator; the result is its length, 0 at the end of the file.
std::size_t read_item_piece(std::FILE* file, char (&buffer)[ITEM_PIECE_MAX + 1]);

void load_catalogue();
void reload_catalogue();
