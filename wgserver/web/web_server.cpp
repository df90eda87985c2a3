// The browser front end's listener: accepts connections for the page's files
// over HTTP(S) and the JSON session over WebSocket, on the live server's
// event loop, within the connection limits.
#include "wgserver/web/web_server.h"

#include <filesystem>

#include <boost/asio/ip/address.hpp>

#include "wgserver/net/address_text.h"
#include "wgserver/net/console.h"
#include "wgserver/net/listen.h"
#include "wgserver/web/http_session.h"

namespace wg::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

bool is_loopback(const std::string& address) {
    error_code ec;
    auto a = asio::ip::make_address(address, ec);
    return !ec && a.is_loopback();
}

}  // namespace

WebServer::WebServer(asio::io_context& io, WebSettings settings, WebBackend& backend)
    : shared_(std::make_shared<WebShared>(std::move(settings), backend)), acceptor_(io), backoff_(io, "web") {}

WebServer::~WebServer() {
    error_code ignored;
    acceptor_.close(ignored);
}

bool WebServer::start(std::string& error, bool& listen_failed) {
    listen_failed = false;
    const WebSettings& s = shared_->settings;
    std::error_code fs_error;
    shared_->root = std::filesystem::canonical(s.root, fs_error);
    if (fs_error || !std::filesystem::is_regular_file(shared_->root / "index.html", fs_error)) {
        error = "web root '" + s.root + "' has no index.html";
        return false;
    }
    if (!s.tls_cert.empty()) {
        ssl_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        ssl_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                          asio::ssl::context::single_dh_use);
        error_code ec;
        ssl_->use_certificate_chain_file(s.tls_cert, ec);
        if (ec) {
            error = "--tls-cert " + s.tls_cert + ": " + ec.message();
            ssl_.reset();
            return false;
        }
        ssl_->use_private_key_file(s.tls_key, asio::ssl::context::pem, ec);
        if (ec) {
            error = "--tls-key " + s.tls_key + ": " + ec.message();
            ssl_.reset();
            return false;
        }
    }
    shared_->origin_policy.tls = ssl_ != nullptr;
    shared_->origin_policy.allowed = s.origins;

    error_code ec;
    auto address = asio::ip::make_address(s.listen_address, ec);
    if (ec) {
        error = "--web-listen: '" + s.listen_address + "' is not an IP address";
        return false;
    }
    tcp::endpoint endpoint(address, s.port);
    live::listen_on(acceptor_, endpoint, ec);
    if (ec) {
        listen_failed = true;
        error =
            "web endpoint: cannot listen on " + s.listen_address + ":" + std::to_string(s.port) + ": " + ec.message();
        return false;
    }
    port_ = acceptor_.local_endpoint().port();
    shared_->pictures.look_over();
    live::console_line("listening on " + s.listen_address + ":" + std::to_string(port_) + " (web)");
    if (!ssl_ && !is_loopback(s.listen_address))
        live::console_line("wgserver", "WARNING: the web endpoint on " + s.listen_address +
                                           " is not encrypted; passwords cross the network in clear. "
                                           "Give --tls-cert and --tls-key.");
    accept();
    return true;
}

std::size_t WebServer::end_tokens_of(std::string_view user_id) { return shared_->tokens.revoke_user(user_id); }

std::string WebServer::page_address() const {
    return std::string(ssl_ ? "https" : "http") + "://" + live::bracketed_host(shared_->settings.listen_address) + ":" +
           std::to_string(port_) + "/";
}

void WebServer::accept() {
    acceptor_.async_accept([this, shared = shared_](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || shared->stopping) return;
        if (ec) {
            // Out of descriptors: the waiting connections are turned away through
            // the reserve descriptor, so that the listen queue does not wake the
            // loop at once again.
            if (live::DescriptorReserve::out_of_descriptors(ec.value()))
                shared->backend.descriptor_reserve().turn_away(acceptor_.native_handle());
            backoff_.failed(ec, [this] { accept(); });
            return;
        }
        backoff_.succeeded();
        error_code peer_error;
        auto peer = socket.remote_endpoint(peer_error);
        std::string address = peer_error ? std::string("unknown") : peer.address().to_string();
        const auto& s = shared->settings;
        auto it = shared->per_address.find(address);
        std::size_t from_address = it == shared->per_address.end() ? 0 : it->second;
        // A full endpoint makes room for a new address among the connections
        // not logged on (a page socket also counts among its address's
        // pending log-ons, telnet's too, from the upgrade: http_session).
        if (from_address >= s.max_per_address ||
            (shared->connections >= s.max_connections && !shared->make_room(address))) {
            // Said without waiting (over plain HTTP only) and closed at once: a
            // flood of refused connections must not hold descriptors.
            error_code ignored;
            if (!ssl_) {
                static constexpr std::string_view busy =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Length: 45\r\nConnection: close\r\n\r\nToo many connections; please try again later.";
                socket.non_blocking(true, ignored);
                socket.send(asio::buffer(busy.data(), busy.size()), 0, ignored);
                // What the request sent already is read away, so that the close is no reset.
                char drain[4096];
                socket.receive(asio::buffer(drain), 0, ignored);
                socket.shutdown(tcp::socket::shutdown_send, ignored);
            }
            socket.close(ignored);
        } else {
            run_http_session(shared, ConnectionSlot(shared, address), std::move(socket), ssl_.get(),
                             PendingPlace(shared, address));
        }
        accept();
    });
}

void WebServer::stop(std::string_view reason) {
    shared_->stopping = true;
    error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
    auto sessions = shared_->sessions;
    for (auto& [id, weak] : sessions)
        if (auto session = weak.lock()) session->end_session(reason);
}

}  // namespace wg::web
