// A listening TCP socket that accepts one connection at a time onto a loop the caller picks, backing off after failures.
#include "wgserver/net/acceptor.h"

#include "wgserver/net/listen.h"

namespace wg::live {

namespace asio = boost::asio;
using asio::ip::tcp;

Acceptor::Acceptor(asio::io_context& io, std::string what, DescriptorReserve& reserve)
    : acceptor_(io), backoff_(io, std::move(what)), reserve_(reserve) {}

void Acceptor::listen(const tcp::endpoint& endpoint, boost::system::error_code& ec) {
    WG_ON_THREAD(owner_thread_);
    listen_on(acceptor_, endpoint, ec);
}

void Acceptor::accept(asio::io_context& loop, std::function<void(tcp::socket)> accepted, std::function<void()> retry) {
    WG_ON_THREAD(owner_thread_);
    acceptor_.async_accept(loop, [this, accepted = std::move(accepted), retry = std::move(retry)](
                                     const boost::system::error_code& ec, tcp::socket socket) mutable {
        WG_ON_THREAD(owner_thread_);
        if (closed_) return;
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            // Out of descriptors: the waiting connections are turned away through
            // the reserve descriptor, so that the listen queue does not wake the
            // loop at once again.
            if (DescriptorReserve::out_of_descriptors(ec.value())) reserve_.turn_away(acceptor_.native_handle());
            backoff_.failed(ec, [this, retry = std::move(retry)] {
                if (!closed_) retry();
            });
            return;
        }
        backoff_.succeeded();
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        accepted(std::move(socket));
    });
}

void Acceptor::close() {
    WG_ON_THREAD(owner_thread_);
    closed_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
}

std::optional<tcp::endpoint> Acceptor::local_endpoint() const {
    boost::system::error_code ec;
    if (!acceptor_.is_open()) return std::nullopt;
    tcp::endpoint endpoint = acceptor_.local_endpoint(ec);
    if (ec) return std::nullopt;
    return endpoint;
}

}  // namespace wg::live
