// The browser front end's endpoint: the page's files over HTTP(S) and the
// JSON session over WebSocket, on the live server's event loop.
#include "wgserver/web/web_server.h"

#include <deque>
#include <filesystem>
#include <optional>
#include <string.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "wgserver/accounts/secrets.h"
#include "wgserver/live/console.h"
#include "wgserver/web/origin_check.h"
#include "wgserver/web/protocol.h"
#include "wgserver/web/static_files.h"

namespace wg::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t max_message = 64 * 1024;          // one WebSocket message from the page
constexpr std::size_t max_request_header = 8 * 1024;
constexpr std::size_t max_request_body = 4 * 1024;
constexpr auto http_timeout = std::chrono::seconds(30);
constexpr auto close_grace = std::chrono::seconds(5);   // for the close handshake of a stuck peer
constexpr std::size_t input_capacity = 255;             // the host's input line
const char* const ws_path = "/ws";

// The fixed security headers of every HTTP answer.
template <class Body>
void add_security_headers(http::response<Body>& res) {
    res.set(http::field::server, "wgserver");
    res.set("Content-Security-Policy",
            "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::cache_control, "no-cache");
}

http::response<http::string_body> plain_answer(http::status status, unsigned version, bool keep_alive,
                                               std::string_view text) {
    http::response<http::string_body> res{status, version};
    add_security_headers(res);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(keep_alive);
    res.body() = std::string(text) + "\n";
    res.prepare_payload();
    return res;
}

std::string_view sv(beast::string_view text) { return {text.data(), text.size()}; }

std::string path_of(std::string_view target) {
    auto end = target.find_first_of("?#");
    return std::string(target.substr(0, end));
}

template <class Stream>
constexpr bool is_tls = !std::is_same_v<Stream, beast::tcp_stream>;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

}  // namespace

// ---------------------------------------------------------------------------

struct WebServer::Shared {
    Shared(WebSettings s, WebBackend& b) : settings(std::move(s)), backend(b) {}

    WebSettings settings;
    WebBackend& backend;
    SessionTokens tokens;
    OriginPolicy origin_policy;
    std::filesystem::path root;
    std::size_t connections = 0;
    std::map<std::string, std::size_t> per_address;
    std::map<uint64_t, std::weak_ptr<WebClient>> sessions;   // for stop()
    uint64_t next_id = 1;
    bool stopping = false;
};

namespace {

using Shared = WebServer::Shared;

// Counts a connection against the limits for as long as it lives.
class ConnectionSlot {
public:
    ConnectionSlot() = default;
    ConnectionSlot(std::shared_ptr<Shared> shared, std::string address)
        : shared_(std::move(shared)), address_(std::move(address)) {
        ++shared_->connections;
        ++shared_->per_address[address_];
    }
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : shared_(std::move(other.shared_)), address_(std::move(other.address_)) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (!shared_) return;
        --shared_->connections;
        auto it = shared_->per_address.find(address_);
        if (it != shared_->per_address.end() && --it->second == 0) shared_->per_address.erase(it);
    }
    const std::string& address() const { return address_; }

private:
    std::shared_ptr<Shared> shared_;
    std::string address_;
};

// ---------------------------------------------------------------------------
// The WebSocket session: one browser user.

template <class Stream>
class WsSession : public WebClient, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Stream&& stream, std::shared_ptr<Shared> shared, ConnectionSlot slot)
        : ws_(std::move(stream)),
          shared_(std::move(shared)),
          slot_(std::move(slot)),
          id_(shared_->next_id++),
          delay_timer_(ws_.get_executor()),
          kill_timer_(ws_.get_executor()) {}

    void run(http::request<http::string_body> request) {
        // From here on the WebSocket's own timeouts apply, not the HTTP ones.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        websocket::permessage_deflate deflate;
        deflate.server_enable = false;
        deflate.client_enable = false;
        ws_.set_option(deflate);
        ws_.read_message_max(max_message);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "wgserver"); }));
        ws_.text(true);
        shared_->sessions[id_] = this->weak_from_this();
        ws_.async_accept(request, [self = this->shared_from_this()](error_code ec) { self->on_accept(ec); });
    }

    // WebClient
    uint64_t client_id() const override { return id_; }
    const std::string& peer_address() const override { return slot_.address(); }
    const std::string& user_id() const override { return user_id_; }

    void send_message(std::string message) override {
        if (phase_ == Phase::closing || phase_ == Phase::closed) return;
        // One message always fits an empty queue: the host bounds its texts itself.
        if (queued_bytes_ > 0 && queued_bytes_ + message.size() > shared_->settings.max_queue) {
            // It stopped reading; it must not hold the others up.
            close(websocket::close_code::policy_error, "too slow: output queue full");
            return;
        }
        queued_bytes_ += message.size();
        queue_.push_back(std::make_shared<const std::string>(std::move(message)));
        if (!writing_ && !holding_ && phase_ != Phase::accepting) write_next();
    }

    void end_session(std::string_view reason) override {
        // The host side is done with this session already.
        attached_ = false;
        if (phase_ == Phase::closing || phase_ == Phase::closed) return;
        send_message(bye_message(reason));
        close(websocket::close_code::going_away, "session ended");
    }

private:
    enum class Phase { accepting, greeting, checking, active, closing, closed };

    void on_accept(error_code ec) {
        if (ec) {
            finish();
            return;
        }
        if (phase_ == Phase::accepting) phase_ = Phase::greeting;
        send_message(hello_message());
        if (!queue_.empty() && !writing_) write_next();
        read();
    }

    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(error_code ec) {
        if (ec) {
            // Beast has already sent the fitting close code for a protocol
            // error (1002), a bad UTF-8 text (1007) or a message too big (1009).
            if (ec != websocket::error::closed && ec != asio::error::operation_aborted &&
                ec != asio::error::eof && ec != asio::error::connection_reset)
                live::console_line("web: connection " + describe() + " closed: " + ec.message());
            finish();
            return;
        }
        if (phase_ == Phase::closing || phase_ == Phase::closed) return;
        if (!ws_.got_text()) {
            close(websocket::close_code::unknown_data, "binary messages are not accepted");
            return;
        }
        std::string frame = beast::buffers_to_string(buffer_.data());
        // The frame may hold a password: wipe both copies once parsed.
        auto data = buffer_.data();
        explicit_bzero(data.data(), data.size());
        buffer_.consume(buffer_.size());
        std::string error;
        auto message = parse_page_message(frame, error);
        explicit_bzero(frame.data(), frame.size());
        if (!message) {
            send_message(error_message(error));
            if (++bad_messages_ >= 20) {
                close(websocket::close_code::policy_error, "too many messages not understood");
                return;
            }
        } else {
            std::visit([this](auto& m) { this->handle(m); }, *message);
        }
        if (phase_ != Phase::closing && phase_ != Phase::closed) read();
    }

    void handle(LogonRequest& request) {
        if (!may_log_on()) {
            explicit_bzero(request.password.data(), request.password.size());
            return;
        }
        auto delay = shared_->backend.logon_delay(request.user, peer_address());
        phase_ = Phase::checking;
        // A copy, then the original wiped: a moved-from string may keep the characters.
        auto pending = std::make_shared<LogonRequest>(request);
        explicit_bzero(request.password.data(), request.password.size());
        delay_timer_.expires_after(delay);
        delay_timer_.async_wait([self = this->shared_from_this(), pending](error_code ec) {
            if (!ec && self->phase_ == Phase::checking) {
                std::weak_ptr<WsSession> weak = self;
                self->shared_->backend.check_password(
                    pending->user, share_secret(pending->password), self->peer_address(),
                    [weak](const LogonCheck& check) {
                        auto session = weak.lock();
                        if (session && session->phase_ == Phase::checking) session->finish_logon(check, std::string());
                    });
            }
            explicit_bzero(pending->password.data(), pending->password.size());
        });
    }

    void handle(RegisterRequest& request) {
        if (!may_log_on()) {
            explicit_bzero(request.password.data(), request.password.size());
            return;
        }
        if (!shared_->backend.registration_allowed()) {
            explicit_bzero(request.password.data(), request.password.size());
            send_message(refused_message("This server does not take new registrations; ask its operator for an "
                                         "account.",
                                         true));
            return;
        }
        // The same wait as a log-on: refused registrations count as failures.
        auto delay = shared_->backend.logon_delay(request.user, peer_address());
        phase_ = Phase::checking;
        // A copy, then the original wiped: a moved-from string may keep the characters.
        auto pending = std::make_shared<RegisterRequest>(request);
        explicit_bzero(request.password.data(), request.password.size());
        delay_timer_.expires_after(delay);
        delay_timer_.async_wait([self = this->shared_from_this(), pending](error_code ec) {
            if (!ec && self->phase_ == Phase::checking) {
                std::weak_ptr<WsSession> weak = self;
                self->shared_->backend.register_account(
                    pending->user, share_secret(pending->password), self->peer_address(),
                    [weak](const LogonCheck& check) {
                        auto session = weak.lock();
                        if (session && session->phase_ == Phase::checking) session->finish_logon(check, std::string());
                    });
            }
            explicit_bzero(pending->password.data(), pending->password.size());
        });
    }

    void handle(ResumeRequest& request) {
        if (!may_log_on()) return;
        auto user = shared_->tokens.redeem(request.token);
        if (!user) {
            send_message(refused_message("Your session has ended. Please log on again.", false));
            return;
        }
        LogonCheck check = shared_->backend.check_account(*user);
        if (!check.ok) {
            shared_->tokens.revoke(request.token);
            send_message(refused_message(check.refusal, false));
            return;
        }
        finish_logon(check, request.token);
    }

    void handle(SayRequest& request) {
        if (phase_ != Phase::active) {
            send_message(error_message("\"say\" message: log on first"));
            return;
        }
        std::string line = clean_typed_line(request.text, input_capacity);
        if (line.find_first_not_of(' ') == std::string::npos) return;
        if (!token_.empty()) shared_->tokens.touch(token_);
        shared_->backend.say(*this, line);
    }

    void handle(MailRequest& request) {
        if (phase_ != Phase::active) {
            send_message(error_message("mail: log on first"));
            return;
        }
        if (!token_.empty()) shared_->tokens.touch(token_);
        shared_->backend.mail(*this, request);
    }

    void handle(LogoffRequest&) {
        if (!token_.empty()) shared_->tokens.revoke(token_);
        token_.clear();
        send_message(bye_message("You are logged off."));
        close(websocket::close_code::normal, "logged off");
    }

    bool may_log_on() {
        if (phase_ == Phase::active) {
            send_message(error_message("already logged on"));
            return false;
        }
        if (phase_ == Phase::checking) {
            send_message(error_message("a log-on is being checked already"));
            return false;
        }
        return true;
    }

    // `token` is the one being resumed, or empty for a fresh log-on.
    void finish_logon(const LogonCheck& check, std::string token) {
        phase_ = Phase::greeting;
        if (!check.ok) {
            send_message(refused_message(check.refusal, true));
            return;
        }
        if (token.empty()) {
            token = shared_->tokens.issue(check.user_id);
            if (token.empty()) {
                send_message(refused_message("The server could not start a session; please try again.", true));
                return;
            }
        }
        user_id_ = check.user_id;
        std::string refusal;
        // What the log-on says waits until the welcome is queued ahead of it.
        holding_ = true;
        bool attached = shared_->backend.attach(*this, check, refusal);
        holding_ = false;
        if (!attached) {
            user_id_.clear();
            send_message(refused_message(refusal, true));
            if (!writing_) write_next();
            return;
        }
        attached_ = true;
        token_ = token;
        phase_ = Phase::active;
        // The welcome goes ahead of whatever the log-on queued already.
        std::string welcome = welcome_message(check.user_id, token_, (check.flags & 0x0048) != 0,
                                              shared_->backend.command_prefix(), shared_->backend.room_name());
        queued_bytes_ += welcome.size();
        auto position = queue_.begin();
        if (writing_ && position != queue_.end()) ++position;
        queue_.insert(position, std::make_shared<const std::string>(std::move(welcome)));
        if (!writing_) write_next();
    }

    void write_next() {
        if (queue_.empty() || phase_ == Phase::closed) return;
        writing_ = true;
        ws_.async_write(asio::buffer(*queue_.front()),
                        [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(error_code ec) {
        writing_ = false;
        if (!queue_.empty()) {
            queued_bytes_ -= queue_.front()->size();
            queue_.pop_front();
        }
        if (ec) {
            finish();
            return;
        }
        if (phase_ == Phase::closing) {
            if (!queue_.empty() && !slow_) write_next();
            else start_close_handshake();
            return;
        }
        write_next();
    }

    void close(websocket::close_code code, std::string_view reason) {
        if (phase_ == Phase::closing || phase_ == Phase::closed) return;
        if (phase_ == Phase::accepting) {
            finish();
            return;
        }
        phase_ = Phase::closing;
        close_reason_ = websocket::close_reason(code, std::string(reason));
        delay_timer_.cancel();
        if (code == websocket::close_code::policy_error && reason.starts_with("too slow")) {
            // What waits will not get through; the close frame may.
            slow_ = true;
            live::console_line("web: disconnecting " + describe() + ": output queue passed " +
                               std::to_string(shared_->settings.max_queue) + " bytes");
            while (queue_.size() > (writing_ ? 1u : 0u)) {
                queued_bytes_ -= queue_.back()->size();
                queue_.pop_back();
            }
        }
        // A peer that reads nothing gets a few seconds, then the socket closes.
        kill_timer_.expires_after(close_grace);
        kill_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (!ec) self->kill();
        });
        if (!writing_) start_close_handshake();
    }

    void start_close_handshake() {
        if (close_started_) return;
        close_started_ = true;
        ws_.async_close(close_reason_, [self = this->shared_from_this()](error_code) { self->finish(); });
    }

    void kill() {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        finish();
    }

    // The connection is over; the host session ends, outside any host call.
    void finish() {
        if (phase_ == Phase::closed) return;
        phase_ = Phase::closed;
        delay_timer_.cancel();
        kill_timer_.cancel();
        shared_->sessions.erase(id_);
        // The token's idle time counts from the moment the page lost its connection.
        if (!token_.empty()) shared_->tokens.touch(token_);
        if (attached_) {
            attached_ = false;
            asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->shared_->backend.detach(*self); });
        }
        if (!close_started_) {
            error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
        }
    }

    std::string describe() const {
        if (user_id_.empty()) return peer_address();
        return user_id_ + "@" + peer_address();
    }

    websocket::stream<Stream> ws_;
    std::shared_ptr<Shared> shared_;
    ConnectionSlot slot_;
    uint64_t id_;
    Phase phase_ = Phase::accepting;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;   // front is being written while writing_
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool attached_ = false;
    bool slow_ = false;
    bool holding_ = false;
    bool close_started_ = false;
    websocket::close_reason close_reason_;
    std::string user_id_;
    std::string token_;
    unsigned bad_messages_ = 0;
    asio::steady_timer delay_timer_;
    asio::steady_timer kill_timer_;
};

// ---------------------------------------------------------------------------
// The HTTP session: static files, and the upgrade to a WebSocket.

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    template <class... Args>
    HttpSession(std::shared_ptr<Shared> shared, ConnectionSlot slot, Args&&... args)
        : stream_(std::forward<Args>(args)...), shared_(std::move(shared)), slot_(std::move(slot)) {}

    void run() {
        beast::get_lowest_layer(stream_).expires_after(http_timeout);
        if constexpr (is_tls<Stream>) {
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](error_code ec) {
                                        if (!ec) self->read();
                                    });
        } else {
            read();
        }
    }

private:
    void read() {
        parser_.emplace();
        parser_->header_limit(max_request_header);
        parser_->body_limit(max_request_body);
        beast::get_lowest_layer(stream_).expires_after(http_timeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(error_code ec) {
        if (ec == http::error::end_of_stream) {
            shutdown();
            return;
        }
        if (ec) {
            // A request too large or malformed gets a plain answer when it can.
            if (ec == http::error::header_limit || ec == http::error::body_limit)
                answer(plain_answer(http::status::payload_too_large, 11, false, "Request too large."));
            else if (ec != asio::error::operation_aborted && ec != beast::error::timeout &&
                     ec != asio::error::eof && ec != asio::error::connection_reset && !parser_->is_header_done())
                answer(plain_answer(http::status::bad_request, 11, false, "Bad request."));
            return;
        }
        http::request<http::string_body> request = parser_->release();
        if (websocket::is_upgrade(request)) {
            upgrade(std::move(request));
            return;
        }
        answer(static_answer(request));
    }

    void upgrade(http::request<http::string_body> request) {
        const bool keep = false;   // a refused upgrade ends the connection
        if (path_of(sv(request.target())) != ws_path) {
            answer(plain_answer(http::status::not_found, request.version(), keep, "Not found."));
            return;
        }
        std::string why;
        if (!origin_allowed(shared_->origin_policy, sv(request[http::field::origin]), sv(request[http::field::host]),
                            why)) {
            live::console_line("web: refused a WebSocket from " + slot_.address() + ": " + why);
            answer(plain_answer(http::status::forbidden, request.version(), keep, "Origin not allowed."));
            return;
        }
        if (shared_->stopping) {
            answer(plain_answer(http::status::service_unavailable, request.version(), keep, "Shutting down."));
            return;
        }
        auto session = std::make_shared<WsSession<Stream>>(std::move(stream_), shared_, std::move(slot_));
        session->run(std::move(request));
    }

    http::response<http::string_body> static_answer(const http::request<http::string_body>& request) {
        const bool keep = request.keep_alive();
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            auto res = plain_answer(http::status::method_not_allowed, request.version(), keep, "Method not allowed.");
            res.set(http::field::allow, "GET, HEAD");
            return res;
        }
        StaticError error = StaticError::not_found;
        auto file = load_static_file(shared_->root, sv(request.target()), error);
        if (!file) {
            switch (error) {
            case StaticError::bad_target:
                return plain_answer(http::status::bad_request, request.version(), keep, "Bad request target.");
            case StaticError::not_found:
                return plain_answer(http::status::not_found, request.version(), keep, "Not found.");
            case StaticError::too_large:
                return plain_answer(http::status::internal_server_error, request.version(), keep, "File too large.");
            }
        }
        http::response<http::string_body> res{http::status::ok, request.version()};
        add_security_headers(res);
        res.set(http::field::content_type, file->content_type);
        res.keep_alive(keep);
        const std::size_t size = file->body.size();
        if (request.method() == http::verb::get) res.body() = std::move(file->body);
        res.prepare_payload();
        if (request.method() == http::verb::head) res.content_length(size);
        return res;
    }

    void answer(http::response<http::string_body> res) {
        response_ = std::move(res);
        beast::get_lowest_layer(stream_).expires_after(http_timeout);
        http::async_write(stream_, response_, [self = this->shared_from_this()](error_code ec, std::size_t) {
            if (ec) return;
            if (!self->response_.keep_alive()) {
                self->shutdown();
                return;
            }
            self->read();
        });
    }

    void shutdown() {
        if constexpr (is_tls<Stream>) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
            stream_.async_shutdown([self = this->shared_from_this()](error_code) {});
        } else {
            error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    Stream stream_;
    std::shared_ptr<Shared> shared_;
    ConnectionSlot slot_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
};

bool is_loopback(const std::string& address) {
    error_code ec;
    auto a = asio::ip::make_address(address, ec);
    return !ec && a.is_loopback();
}

}  // namespace

// ---------------------------------------------------------------------------

WebServer::WebServer(asio::io_context& io, WebSettings settings, WebBackend& backend)
    : shared_(std::make_shared<Shared>(std::move(settings), backend)), acceptor_(io) {}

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
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                          asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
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
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        listen_failed = true;
        error = "web endpoint: cannot listen on " + s.listen_address + ":" + std::to_string(s.port) + ": " +
                ec.message();
        error_code ignored;
        acceptor_.close(ignored);
        return false;
    }
    port_ = acceptor_.local_endpoint().port();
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
    std::string host = shared_->settings.listen_address;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return std::string(ssl_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + "/";
}

void WebServer::accept() {
    acceptor_.async_accept([this, shared = shared_](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || shared->stopping) return;
        if (!ec) {
            error_code peer_error;
            auto peer = socket.remote_endpoint(peer_error);
            std::string address = peer_error ? std::string("unknown") : peer.address().to_string();
            const auto& s = shared->settings;
            auto it = shared->per_address.find(address);
            std::size_t from_address = it == shared->per_address.end() ? 0 : it->second;
            if (shared->connections >= s.max_connections || from_address >= s.max_per_address) {
                error_code ignored;
                socket.close(ignored);
            } else {
                ConnectionSlot slot(shared, address);
                if (ssl_) {
                    std::make_shared<HttpSession<TlsStream>>(shared, std::move(slot), std::move(socket), *ssl_)->run();
                } else {
                    std::make_shared<HttpSession<PlainStream>>(shared, std::move(slot), std::move(socket))->run();
                }
            }
        }
        accept();
    });
}

void WebServer::stop(std::string_view reason) {
    shared_->stopping = true;
    error_code ignored;
    acceptor_.close(ignored);
    auto sessions = shared_->sessions;
    for (auto& [id, weak] : sessions)
        if (auto session = weak.lock()) session->end_session(reason);
}

}  // namespace wg::web
