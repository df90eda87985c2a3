// What the host knows of the Gavelry module by name: its library, its message
// file and the options of that file the front ends read. Kept here alone, so
// that a renumbered option or a renamed file is changed in one place.
#pragma once

#include <cstdint>

namespace wg::app {

inline constexpr const char* MODULE_LIBRARY = "libgavry.so";
inline constexpr const char* MODULE_MESSAGE_FILE = "gavryMSG.MCV";

// Options of the message file: whether commands need a prefix, and which.
inline constexpr int16_t NEEDPFX_OPTION = 6;
inline constexpr int16_t PFXCHAR_OPTION = 7;
// The auction's clock: the cool-down in ticks, the seconds between calls.
inline constexpr int16_t COOLDWN_OPTION = 12;
inline constexpr int16_t CALLSEC_OPTION = 13;

}  // namespace wg::app
