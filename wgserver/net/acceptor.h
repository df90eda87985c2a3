// A listening TCP socket that accepts one connection at a time onto a loop the caller picks, backing off after failures.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "wgserver/net/accept_backoff.h"
#include "wgserver/net/descriptors.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {

// The owner asks for each next connection, so that it can hold accepting
// back (a connection limit, the password workers behind) and leave the rest
// waiting in the listen queue. The owner's loop's thread only.
class Acceptor {
public:
    // `what` names the listener in console lines ("telnet").
    Acceptor(boost::asio::io_context& io, std::string what, DescriptorReserve& reserve);

    // Opens, binds and listens as listen_on() does (the web endpoint's way too).
    void listen(const boost::asio::ip::tcp::endpoint& endpoint, boost::system::error_code& ec);
    // The next connection, its socket made on `loop`, to `accepted` (with
    // TCP_NODELAY set). After a failure `retry` runs once the back-off has
    // passed; the owner asks again from there. Nothing runs once closed.
    void accept(boost::asio::io_context& loop, std::function<void(boost::asio::ip::tcp::socket)> accepted,
                std::function<void()> retry);
    void close();
    std::optional<boost::asio::ip::tcp::endpoint> local_endpoint() const;

private:
    boost::asio::ip::tcp::acceptor acceptor_;
    AcceptBackoff backoff_;
    DescriptorReserve& reserve_;
    bool closed_ = false;
    [[no_unique_address]] SequenceChecker owner_thread_;
};

}  // namespace wg::live
