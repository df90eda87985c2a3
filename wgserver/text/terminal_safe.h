// Text made harmless for a terminal, whoever wrote it: the one filter for
// everything the host shows a telnet user or writes to its console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wg {

// Copies `text` without anything a terminal would act on:
// - C0 controls and DEL go, except CR and LF (the line ends the host writes);
//   a tab becomes a blank;
// - C1 controls go, as U+0080 to U+009F and as raw bytes 0x80 to 0x9F that
//   are not part of valid UTF-8;
// - escape sequences go whole, introducer and payload: CSI (ESC [ or its C1
//   form: its parameters, then its intermediates, then its final byte); OSC,
//   DCS, SOS, PM and APC to their terminator (ST as ESC \ or C1, or BEL;
//   CAN and SUB end them too); two-byte and nF escapes with their final byte;
// - every other byte that is not valid UTF-8 becomes U+FFFD (one per maximal
//   bad subpart).
// A string sequence without its terminator also ends at a CR or LF, and
// after ESCAPE_STRING_LIMIT bytes: its introducer is gone, so no terminal is
// inside it, and what follows is shown as text.
// The result is valid UTF-8 and holds no byte below 0x20 but CR and LF.
std::string terminal_safe(std::string_view text);

// The most of an OSC, DCS, SOS, PM or APC payload taken as one, here and by
// the telnet line editor: more than a typed line holds, so any sequence a
// user can type goes whole, while a stray introducer (an unended sequence,
// or a Latin-1 byte read as C1) hides no more than this of the text after it.
inline constexpr std::size_t ESCAPE_STRING_LIMIT = 256;

}  // namespace wg
