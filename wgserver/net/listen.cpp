// Opening a listening socket, one way for the telnet and the web endpoint.
#include "wgserver/net/listen.h"

namespace wg::live {

void listen_on(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint,
               boost::system::error_code& ec) {
    using boost::asio::socket_base;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(socket_base::max_listen_connections, ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
}

}  // namespace wg::live
