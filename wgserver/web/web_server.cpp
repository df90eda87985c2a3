// The browser front end's listener: accepts connections for the page's files
// over HTTP(S) and the JSON session over WebSocket, each onto the next I/O
// thread, within the connection limits; their handles live on the host thread.
#include "wgserver/web/web_server.h"

#include <filesystem>

#include <openssl/crypto.h>
#include <boost/asio/ip/address.hpp>

#include "wgserver/net/address_text.h"
#include "wgserver/net/console.h"
#include "wgserver/web/page_client.h"
#include "wgserver/webio/http_session.h"

namespace wg::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Opens the web endpoint and hands each accepted connection to an HTTP session. start() resolves
// the root, loads the certificate, binds the port and begins the accept loop, in which each
// completed accept starts the next, directly or after a back-off. Settings, counts, tokens and
// sessions live in a WebShared held by shared pointer, so that sessions can outlast the listener.
// stop() raises the stopping flag there, closes the acceptor and then ends the sessions.
bool is_loopback(const std::string& address) {
    error_code ec;
    auto a = asio::ip::make_address(address, ec);
    return !ec && a.is_loopback();
}

}  // namespace

WebServer::WebServer(asio::io_context& io, WebSettings settings, WebBackend& backend)
    : io_(io),
      shared_(std::make_shared<WebShared>(std::move(settings), backend)),
      acceptor_(io, "web", backend.descriptor_reserve()) {
    // A key of the room's: any core of it checks the tokens of another.
    if (!shared_->settings.session_key.empty()) {
        shared_->tokens.set_key(shared_->settings.session_key, shared_->settings.room);
        OPENSSL_cleanse(shared_->settings.session_key.data(), shared_->settings.session_key.size());
        shared_->settings.session_key.clear();
    }
}

WebServer::~WebServer() {
    acceptor_.close();
    // The handles hold what they share with the endpoint.
    auto clients = std::move(shared_->clients);
    clients.clear();
}

bool WebServer::start(std::string& error, bool& listen_failed) {
    listen_failed = false;
    const WebSettings& s = shared_->settings;
    WebSite& site = *shared_->site;
    if (!set_site_root(site, s.root, error)) return false;
    if (!s.tls_cert.empty()) {
        ssl_ = tls_server_context(s.tls_cert, s.tls_key, error);
        if (!ssl_) return false;
    }
    site.origin_policy.tls = ssl_ != nullptr;
    site.origin_policy.allowed = s.origins;

    error_code ec;
    auto address = asio::ip::make_address(s.listen_address, ec);
    if (ec) {
        error = "--web-listen: '" + s.listen_address + "' is not an IP address";
        return false;
    }
    tcp::endpoint endpoint(address, s.port);
    acceptor_.listen(endpoint, ec);
    if (ec) {
        listen_failed = true;
        error =
            "web endpoint: cannot listen on " + s.listen_address + ":" + std::to_string(s.port) + ": " + ec.message();
        return false;
    }
    port_ = acceptor_.local_endpoint().value_or(endpoint).port();
    site.pictures.look_over();
    live::console_line("listening on " + s.listen_address + ":" + std::to_string(port_) + " (web)");
    if (!ssl_ && !is_loopback(s.listen_address))
        live::console_line("wgserver", "WARNING: the web endpoint on " + s.listen_address +
                                           " is not encrypted; passwords cross the network in clear. "
                                           "Give --tls-cert and --tls-key.");
    accept();
    return true;
}

std::size_t WebServer::end_tokens_of(std::string_view user_id) { return shared_->tokens.revoke_user(user_id); }

// Meaningful only after start() has succeeded; until then port_ is 0.
std::string WebServer::page_address() const {
    return std::string(ssl_ ? "https" : "http") + "://" + live::bracketed_host(shared_->settings.listen_address) + ":" +
           std::to_string(port_) + "/";
}

std::shared_ptr<live::ThreadLink> WebServer::next_link() {
    std::shared_ptr<live::ThreadLink> link = shared_->backend.next_link();
    if (!link) {
        if (!direct_link_) direct_link_ = std::make_shared<live::ThreadLink>(io_, io_);
        link = direct_link_;
    }
    links_.insert(link);
    return link;
}

void WebServer::accept() {
    // Each new connection goes to the next I/O thread, its socket made on that thread's loop.
    std::shared_ptr<live::ThreadLink> link = next_link();
    auto again = [this, shared = shared_] {
        if (!shared->stopping) accept();
    };
    acceptor_.accept(
        link->io(),
        [this, link, again](tcp::socket socket) {
            if (shared_->stopping) return;
            accepted(link, std::move(socket));
            again();
        },
        again);
}

void WebServer::accepted(std::shared_ptr<live::ThreadLink> link, tcp::socket socket) {
    error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    std::string address = peer_error ? std::string("unknown") : peer.address().to_string();
    const auto& s = shared_->settings;
    auto it = shared_->per_address.find(address);
    std::size_t from_address = it == shared_->per_address.end() ? 0 : it->second;
    // A full endpoint makes room for a new address among the connections
    // not logged on (a page socket also counts among its address's
    // pending log-ons, telnet's too, from the upgrade: PageClient).
    if (from_address >= s.max_per_address ||
        (shared_->connections >= s.max_connections && !shared_->make_room(address))) {
        refuse_busy(socket, ssl_ != nullptr);
        return;
    }
    auto client = std::make_shared<PageClient>(io_, shared_, link, ConnectionSlot(shared_, address),
                                               PendingPlace(shared_, address));
    client->start();
    // The socket and its HTTP session go to the I/O thread, ahead of anything the handle sends.
    auto moved = std::make_shared<tcp::socket>(std::move(socket));
    link->start_on_loop(
        [site = shared_->site, link, id = client->id(), address, closing = client->socket_closing(), moved,
         tls = ssl_.get()] { run_http_session(site, link, id, address, closing, std::move(*moved), tls); });
}

uint64_t WebServer::open_remote(std::shared_ptr<live::HostPeerLink> link, const std::string& address,
                                std::string& refusal) {
    const auto& s = shared_->settings;
    auto it = shared_->per_address.find(address);
    const std::size_t from_address = it == shared_->per_address.end() ? 0 : it->second;
    if (shared_->stopping || from_address >= s.max_per_address ||
        (shared_->connections >= s.max_connections && !shared_->make_room(address))) {
        refusal = shared_->stopping ? "Shutting down." : "Too many connections; please try again later.";
        return 0;
    }
    auto client = std::make_shared<PageClient>(io_, shared_, std::move(link), ConnectionSlot(shared_, address),
                                               PendingPlace(shared_, address));
    client->start();
    return client->id();
}

void WebServer::stop(std::string_view reason) {
    shared_->stopping = true;
    acceptor_.close();
    auto clients = shared_->clients;
    for (auto& [id, client] : clients) client->end_session(reason);
    // The host loop may stop before its pass ends; the I/O threads must hear of the closes now.
    for (const auto& link : links_) link->ship_now();
}

}  // namespace wg::web
