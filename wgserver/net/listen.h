// Opening a listening socket, one way for the telnet and the web endpoint.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace wg::live {

// Opens `acceptor` on `endpoint`: the address reusable at once after a
// restart, bound, listening with the system's longest queue, and
// non-blocking (for the descriptor reserve's accept() when descriptors run
// out). On failure `ec` says why and the acceptor is closed again.
void listen_on(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint,
               boost::system::error_code& ec);

}  // namespace wg::live
