// The browser front end's listener: accepts connections for the page's files
// over HTTP(S) and the JSON session over WebSocket, each onto the next I/O
// thread, within the connection limits; their handles live on the host thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "wgserver/net/acceptor.h"
#include "wgserver/net/thread_link.h"
#include "wgserver/web/web_backend.h"
#include "wgserver/web/web_settings.h"
#include "wgserver/web/web_shared.h"

namespace wg::web {

class WebServer {
public:
    WebServer(boost::asio::io_context& io, WebSettings settings, WebBackend& backend);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Loads the certificate (when configured), listens and starts accepting.
    // Prints "listening on ADDR:PORT (web)" on standard error. On failure
    // returns false with `error` naming what failed; `listen_failed` tells
    // whether it was the port (taken, or not ours to take).
    bool start(std::string& error, bool& listen_failed);
    // Stops accepting and ends every session ("bye" with `reason`).
    void stop(std::string_view reason);

    // A page socket an edge holds, reached through `link`: the id of its
    // handle, which waits for the upgrade; 0 with `refusal` when the limits
    // leave no room.
    uint64_t open_remote(std::shared_ptr<live::HostPeerLink> link, const std::string& address, std::string& refusal);

    // Ends every session token of the user (its page sessions cannot
    // resume); how many there were.
    std::size_t end_tokens_of(std::string_view user_id);

    // The lots' pictures, for the addresses the page's events carry.
    LotPictures& pictures() { return shared_->site->pictures; }

    uint16_t port() const { return port_; }
    bool tls() const { return ssl_ != nullptr; }
    // "http://127.0.0.1:8080/" (or https), for the console and the README.
    std::string page_address() const;

private:
    void accept();
    void accepted(std::shared_ptr<live::ThreadLink> link, boost::asio::ip::tcp::socket socket);
    std::shared_ptr<live::ThreadLink> next_link();

    boost::asio::io_context& io_;
    std::shared_ptr<WebShared> shared_;
    live::Acceptor acceptor_;
    // Without I/O threads the connections live on this loop, reached the same way.
    std::shared_ptr<live::ThreadLink> direct_link_;
    std::set<std::shared_ptr<live::ThreadLink>> links_;  // those connections went to
    std::unique_ptr<boost::asio::ssl::context> ssl_;
    uint16_t port_ = 0;
};

}  // namespace wg::web
