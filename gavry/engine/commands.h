// The auction commands: START, RELOAD, bid, current, debug, items.
#pragma once

#include <cstdint>

void start_command();
void reload_command();
void bid_command();
void current_command();
void debug_command();
void items_command();

// Reads the leading decimal digits of an amount word. False when there are
// none or the value is above HOST_NUMBER_MAX.
bool parse_bid_amount(const char* word, int16_t& amount);
