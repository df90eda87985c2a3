// The log-on advertisement.
#pragma once

#include <cstdint>

extern uint8_t advert_counter;  // counted log-ons, wraps from 255 to 0

int16_t logon_routine();
