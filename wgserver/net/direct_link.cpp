// The link of a connection on the host's own loop: each message applied at once.
#include <boost/asio/post.hpp>

#include "wgserver/net/connection.h"
#include "wgserver/net/connection_link.h"

namespace wg::live {

DirectLink& DirectLink::instance() {
    static DirectLink link;
    return link;
}

void DirectLink::start(Connection& connection) {
    std::string none;
    connection.take(ToConnection::Kind::Start, false, TerminalMode::Automatic, none);
}

void DirectLink::send_text(Connection& connection, const SharedText& text) { connection.queue_text(text); }

void DirectLink::send(ToConnection::Kind kind, Connection& connection, bool on, std::string words, TerminalMode mode) {
    connection.take(kind, on, mode, words);
}

void DirectLink::to_host(FromConnection message) {
    if (message.kind != FromConnection::Kind::Closed) {
        message.connection->handle().arrived(message);
        return;
    }
    // Posted: a close may happen inside a host call (a queue that overflows
    // during a broadcast), and the session's log-off must wait until it ends.
    Connection& connection = *message.connection;
    boost::asio::post(connection.io(),
                      [message = std::move(message)]() mutable { message.connection->handle().arrived(message); });
}

}  // namespace wg::live
