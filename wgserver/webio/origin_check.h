// Which pages may open the WebSocket: the Origin test of the upgrade request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wg::web {

struct OriginPolicy {
    bool tls = false;                  // the page is served over https
    std::vector<std::string> allowed;  // extra origins, "scheme://host[:port]"
};

// A browser always sends Origin with a WebSocket upgrade; without one, or
// with "null", the request is refused. The origin is accepted when it is one
// of `allowed` (case ignored, default ports made explicit), or when its
// scheme is ours and its host:port is the request's Host, provided that host
// is "localhost" or an IP address: a page under any other name could be a
// DNS-rebinding attacker's, so such names must be listed. `why` tells why not.
bool origin_allowed(const OriginPolicy& policy, std::string_view origin, std::string_view host_header,
                    std::string& why);

// "HTTP://Example.org" -> "http://example.org:80"; empty when malformed.
std::string normalize_origin(std::string_view origin);

}  // namespace wg::web
