// The HTTP session on its I/O thread: the page's static files and pictures, and the upgrade to a WebSocket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "wgserver/net/thread_link.h"
#include "wgserver/webio/page_link.h"
#include "wgserver/webio/web_site.h"

namespace wg::web {

// Runs an HTTP session on an accepted socket, over TLS when `tls` is given,
// on the loop of `link`, known to it as `id`; it keeps itself alive until the
// connection is over and then tells the handle of the same id. An upgrade is
// put to the handle, and the session becomes the page's WebSocket.
void run_http_session(std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link, uint64_t id,
                      std::string address, SocketClosing closing, boost::asio::ip::tcp::socket socket,
                      boost::asio::ssl::context* tls);

}  // namespace wg::web
