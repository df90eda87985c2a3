// The live server's telnet connections: accepted (each onto the I/O thread the dealer picks), admitted or refused, and forgotten once closed.
#include "wgserver/live/live_server.h"

#include <boost/asio/post.hpp>

#include "wgserver/net/telnet_connection.h"

namespace wg::live {

namespace asio = boost::asio;
using asio::ip::tcp;

void LiveServer::accept_telnet() {
    WG_ON_THREAD(host_thread_);
    // With I/O threads, each new connection goes to the one the dealer picks, its socket made on that thread's loop.
    ThreadLink* link = next_link().get();
    asio::io_context& loop = link ? link->io() : io_;
    auto again = [this] {
        if (!stopping_) accept_telnet();
    };
    telnet_acceptor_.accept(
        loop,
        [this, link, &loop, again](tcp::socket socket) {
            if (stopping_) return;
            boost::system::error_code ignored;
            auto peer = socket.remote_endpoint(ignored);
            ConnectionLimits limits;
            limits.max_queue = settings_.max_queue;
            limits.line_capacity = HOST_INPUT_SIZE - 1;
            limits.idle_timeout = settings_.idle_timeout;
            auto connection =
                std::make_shared<TelnetConnection>(loop, std::move(socket), limits, peer.address().to_string());
            connection->set_link(link);  // none: the direct link, on this loop
            accept_connection(connection->host_handle());
            // While the password workers are behind, a burst of log-ons waits in
            // the listen queue, not in the server's memory.
            password_workers_.when_room(again);
        },
        again);
}

std::shared_ptr<ThreadLink> LiveServer::next_link() {
    WG_ON_THREAD(host_thread_);
    if (links_.empty()) return nullptr;
    held_by_link_.resize(links_.size());
    for (std::size_t i = 0; i < links_.size(); ++i) held_by_link_[i] = links_[i]->held();
    return links_[dealer_.deal(held_by_link_)];
}

void LiveServer::accept_connection(std::shared_ptr<ConnectionHandle> connection) {
    WG_ON_THREAD(host_thread_);
    const std::string& address = connection->peer_address();
    const char* refusal = nullptr;
    PendingLogons::Slot pending;
    if (stopping_)
        refusal = "The server is shutting down.";
    else if (sessions_.size() >= settings_.max_connections)
        refusal = "Too many connections; please try again later.";
    else if (per_address_[address] >= settings_.max_per_address)
        refusal = "Too many connections from your address; please try again later.";
    else if (!(pending = pending_.take(address)))
        refusal = "Too many connections from your address are still logging on; please try again later.";
    if (refusal) {
        // Said without waiting and closed at once: a flood of refused
        // connections must not hold descriptors.
        connection->last_words(std::string(refusal) + "\r\n");
        connection->abort(std::string("refused: ") + refusal);
        if (per_address_[address] == 0) per_address_.erase(address);
        return;
    }
    ++per_address_[address];
    auto session = std::make_shared<UserSession>(*this, connection);
    session->hold_logon_slot(std::move(pending));
    sessions_[connection->id()] = session;
    connection->start();
    session->start();
}

void LiveServer::forget(uint64_t connection_id) {
    WG_ON_THREAD(host_thread_);
    // Posted: the session is still on the call stack when its connection reports the close.
    asio::post(io_, [this, connection_id] {
        auto it = sessions_.find(connection_id);
        if (it == sessions_.end()) return;
        const std::string address = it->second->connection().peer_address();
        sessions_.erase(it);
        if (auto count = per_address_.find(address); count != per_address_.end() && --count->second == 0)
            per_address_.erase(count);
        if (stopping_ && sessions_.empty()) io_.stop();
    });
}

std::optional<tcp::endpoint> LiveServer::telnet_endpoint() const { return telnet_acceptor_.local_endpoint(); }

}  // namespace wg::live
