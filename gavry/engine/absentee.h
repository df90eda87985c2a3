// Absentee bids: maxima left with the auctioneer, and the house's bids for
// them under the saleroom rule.
#pragma once

#include <cstdint>

inline constexpr int16_t ABSENTEE_BIDS_MAX = 250;

struct AbsenteeBid {
    int16_t lot;     // catalogue index
    int16_t amount;  // the most the house may bid for the holder
    char holder[30];
};

// Kept in the order they were left: a lower position is an earlier maximum.
struct AbsenteeBook {
    AbsenteeBid bids[ABSENTEE_BIDS_MAX];
    int16_t count;
};

extern AbsenteeBook absentee_book;

void clear_absentee_book();
// Drops every maximum on lot `lot` (sold or withdrawn).
void drop_lot_maxima(int16_t lot);
// Drops `holder`'s maximum on lot `lot`, if any; true when there was one.
bool drop_maximum(int16_t lot, const char* holder);
// The house bids for the maxima on the lot on the block, as far as they
// allow and the room's rules ask; nothing while the calls are paused.
void settle_absentee_bids();

void max_command();
