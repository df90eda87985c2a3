// What the program knows of the Gavelry module by name: its library, its
// message file and the options of that file the front ends read. The file's
// name and the option numbers are the module's own (gavry/shell/options.h),
// so that a renumbered option or a renamed file is changed in one place.
#pragma once

#include <cstdint>

#include "gavry/shell/options.h"
#include "wgserver/host/host_core.h"

namespace wg::app {

inline constexpr const char* MODULE_LIBRARY = "libgavry.so";
inline constexpr const char* MODULE_MESSAGE_FILE = MESSAGE_FILE_NAME;

// Options of the message file: whether commands need a prefix, and which.
inline constexpr int16_t NEEDPFX_OPTION = NEEDPFX;
inline constexpr int16_t PFXCHAR_OPTION = PFXCHAR;
// The auction's clock: the cool-down in ticks, the seconds between calls.
inline constexpr int16_t COOLDWN_OPTION = COOLDWN;
inline constexpr int16_t CALLSEC_OPTION = CALLSEC;
// Absentee maxima: --absentee-bids answers yes over the file; without it a
// file that lacks the option reads no (files older than it stay valid).
inline constexpr int16_t ABSENTEE_OPTION = ABSENTEE;
inline GivenOption absentee_option(bool on) { return GivenOption{ABSENTEE_OPTION, "ABSENTEE", on, on}; }

}  // namespace wg::app
