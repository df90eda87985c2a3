// The answer to a page's WebSocket upgrade request: the switch, or why not.
#pragma once

#include <boost/beast/http.hpp>

namespace wg::web {

// The answer to `request` (an upgrade to a WebSocket, its Origin checked
// already): 101 with the key's accept value when it asks as RFC 6455 has
// it, else 426 for another protocol version or 400 for a bad request. No
// extension is taken up: the page's messages go uncompressed.
boost::beast::http::response<boost::beast::http::string_body> ws_upgrade_answer(
    const boost::beast::http::request<boost::beast::http::string_body>& request);

}  // namespace wg::web
