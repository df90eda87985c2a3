// The HTTP session: the page's static files, and the upgrade to a WebSocket.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "wgserver/web/web_shared.h"

namespace wg::web {

// Runs an HTTP session on an accepted socket, over TLS when `tls` is given;
// the session keeps itself alive until the connection is over. `pending`,
// its place among the connections not logged on (the one a full endpoint
// may close for a newcomer), goes to the page socket an upgrade makes of it.
void run_http_session(std::shared_ptr<WebShared> shared, ConnectionSlot slot, boost::asio::ip::tcp::socket socket,
                      boost::asio::ssl::context* tls, PendingPlace pending);

}  // namespace wg::web
