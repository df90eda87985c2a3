// A host address as it stands before ":PORT" in a console line or in a URL:
// an IPv6 address in brackets, any other as it is.
#pragma once

#include <string>
#include <string_view>

namespace wg::live {

std::string bracketed_host(std::string_view address);

}  // namespace wg::live
