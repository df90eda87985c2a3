// The auctioneer's desk: pausing the calls, withdrawing a lot, taking back a
// bid, choosing the next lot, and the record of a lot's accepted bids.
#pragma once

#include <cstdint>

#include "gavry/engine/item_line.h"

inline constexpr int16_t BID_HISTORY_MAX = 64;  // the bids a retract can go back through
// Who the room is told holds the high bid while it is the house's for an
// absentee maximum: the maximum's holder is not named.
inline constexpr const char* ABSENTEE_BIDDER = "(Absentee Bid)";  // as long as "(Starting Bid)"

struct AcceptedBid {
    int16_t amount;
    int16_t absentee;  // 1: placed by the house for an absentee maximum
    char bidder[30];
};

struct DeskState {
    int16_t paused;        // 1 while the calls are stopped
    int16_t seconds_left;  // of the step that was pending when the calls stopped
    int16_t next_lot;      // catalogue index of the lot chosen to come next, -1 for none
    int16_t resume_index;  // where the catalogue order goes on after a chosen lot
    int16_t resuming;      // 1 while resume_index holds a place to go back to
    int16_t bid_count;     // bids of the lot on the block in bid_history
    int16_t history_cut;   // 1 when older bids of the lot were dropped for room
    AcceptedBid bid_history[BID_HISTORY_MAX];
};

// Marks of a lot, one byte a catalogue index.
inline constexpr uint8_t LOT_WITHDRAWN = 1;  // pulled from the sale until the catalogue is reloaded
inline constexpr uint8_t LOT_OFFERED = 2;    // already offered in this auction

extern DeskState desk_state;
extern uint8_t lot_marks[MAX_ITEMS];

// The desk as a newly loaded catalogue finds it: nothing chosen, withdrawn
// or offered. A pause stands: the clock's pending step is the pause's.
void reset_lots();
// A new auction: every lot may be offered again (withdrawn lots excepted).
void clear_offered_marks();
bool lot_under_hammer();
// The high bidder as the room is told it: ABSENTEE_BIDDER for the house's bid.
const char* shown_high_bidder();
// Still for sale: neither sold nor withdrawn.
bool lot_available(int16_t index);
// A new lot on the block: its bid record starts empty.
void clear_bid_history();
// Makes `amount` from `bidder` the high bid, restarts the calls and records it.
void accept_bid(int16_t amount, const char* bidder, int16_t absentee);
// The lot that comes next, or -1 when the auction has none left; the lot
// found is marked offered.
int16_t take_next_lot();
bool lot_withdrawn(int16_t index);
// The first lot numbered `number`, preferring one still for sale; -1 when none.
int16_t find_lot(int16_t number);
// Reads a whole word as a signed 16-bit number; false for anything else.
bool parse_whole_number(const char* word, int16_t& value);

void pause_command();
void resume_command();
void withdraw_command();
void retract_command();
void next_command();
