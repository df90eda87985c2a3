// The item catalogue and the record of the running auction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "gavry/engine/item_line.h"

struct ItemCatalogue {
    AuctionItem* item_array;  // null while empty
    int16_t item_count;
};

enum AuctionStateNumber : int16_t {
    IDLE = 0,
    BIDDING = 1,
    NEXT_ITEM = 2,
    CLOSED = 4,
};

struct AuctionState {
    int16_t state;  // an AuctionStateNumber
    int16_t clock;
    int16_t item_index;  // -1 for none
    int16_t high_bid;
    int16_t min_next_bid;
    int16_t calls;
    char high_bidder[30];
};

inline constexpr const char* STARTING_BID = "(Starting Bid)";

extern ItemCatalogue catalogue;
extern AuctionState auction_state;

// An item counts as sold once it has a winner, also when it went for 0.
inline bool item_sold(const AuctionItem& item) { return item.winner[0] != '\0' || item.sold_price != 0; }

void load_catalogue();
void reload_catalogue();
