// A host address as it stands before ":PORT" in a console line or in a URL:
// an IPv6 address in brackets, any other as it is.
#include "wgserver/net/address_text.h"

namespace wg::live {

std::string bracketed_host(std::string_view address) {
    // Only an IPv6 address holds a colon.
    if (address.find(':') == std::string_view::npos) return std::string(address);
    return "[" + std::string(address) + "]";
}

}  // namespace wg::live
