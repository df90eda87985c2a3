// Text as the host's modules write it, turned into text for the wire.
#pragma once

#include <string>
#include <string_view>

namespace wg::live {

// Modules end lines with a carriage return; terminals want CR LF. A CR, an
// LF or a CR LF each becomes one CR LF.
std::string to_network_text(std::string_view text);

}  // namespace wg::live
