// The auctioneer: the timer-driven state machine.
#pragma once

#include <cstdint>

void start_auction();
int16_t next_item();
void auction_tick();
void sell_item();
void end_summary();

// The suggested minimum next bid for the current high bid and call number,
// worked out wide and kept within the 16-bit range.
int16_t suggested_minimum(int16_t high_bid, int16_t calls);
