// Text from the host (8-bit, any bytes) made safe for a browser: valid UTF-8 only.
#pragma once

#include <string>
#include <string_view>

namespace wg::web {

// Copies `text`, replacing every byte that does not begin or continue a valid
// UTF-8 sequence (overlong forms, surrogates and code points past U+10FFFF
// included) by U+FFFD, one replacement per maximal bad subpart as the Unicode
// standard recommends. NUL becomes U+FFFD as well: JSON carries it, but no
// host text means it.
std::string sanitize_utf8(std::string_view text);

// Whether `text` is valid UTF-8 already (what a browser sends always is).
bool is_valid_utf8(std::string_view text);

}  // namespace wg::web
