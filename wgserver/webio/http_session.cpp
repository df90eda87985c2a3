// The HTTP session: the page's static files, and the upgrade to a WebSocket.
#include "wgserver/webio/http_session.h"

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "wgserver/net/console.h"
#include "wgserver/text/sequence_checker.h"
#include "wgserver/webio/http_common.h"
#include "wgserver/webio/page_link.h"
#include "wgserver/webio/picture_route.h"
#include "wgserver/webio/static_files.h"
#include "wgserver/webio/ws_session.h"

namespace wg::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Serves one HTTP connection: a TLS handshake where needed, then read, answer and read again until
// keep-alive ends or an operation fails. A plain request gets a static file, a lot picture or an
// error text. An upgrade on the WebSocket path from an accepted origin is parked and put to the
// handle, whose message either moves the stream into a WebSocket session or has a refusal written.
// Pending handlers keep the session alive, or asking_ while no operation is pending, and its
// destructor reports the end to the handle.
constexpr std::size_t MAX_REQUEST_HEADER = 8 * 1024;
// A request must have come whole by then: a slowloris holds a slot no longer.
constexpr auto HTTP_HEADER_TIMEOUT = std::chrono::seconds(10);
// Counted apart from the header limit; going over either one is answered with 413.
constexpr std::size_t MAX_REQUEST_BODY = 4 * 1024;
// The time for writing one answer; reading has its own, shorter limit.
constexpr auto HTTP_TIMEOUT = std::chrono::seconds(30);
const char* const WS_PATH = "/ws";

// Without a query or fragment `end` is npos and substr keeps the whole target; "/ws?a=1" gives
// "/ws".
std::string path_of(std::string_view target) {
    auto end = target.find_first_of("?#");
    return std::string(target.substr(0, end));
}

template <class Stream>
class HttpSession : public live::LinkPeer, public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    // The trailing arguments build the stream in place: the socket alone for plain TCP, the socket
    // and the TLS context for TLS.
    template <class... Args>
    HttpSession(std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link, uint64_t id, std::string address,
                SocketClosing closing, Args&&... args)
        : stream_(std::forward<Args>(args)...),
          site_(std::move(site)),
          link_(std::move(link)),
          id_(id),
          address_(std::move(address)),
          closing_(std::move(closing)) {}

    // The connection is over (or goes on as the page's WebSocket): the handle hears of it.
    ~HttpSession() {
        // After an upgrade the id belongs to the WebSocket session, so neither the registration
        // nor the handle may be touched here. With the loop stopped there is nothing left to tell.
        if (upgraded_ || link_->io().stopped()) return;
        link_->forget_loop_peer(id_);
        live::PeerMessage closed;
        closed.peer = id_;
        closed.kind = static_cast<uint8_t>(ToHost::Closed);
        link_->to_host_peer(std::move(closed));
    }

    // I/O thread, as every member below.
    void run() {
        WG_ON_THREAD(io_thread_);
        // Registered under the id so that link_message can reach this object; the destructor takes
        // the entry out again. This and shared_from_this need a finished object owned by a
        // shared_ptr, so it cannot be done in the constructor.
        link_->add_loop_peer(id_, *this);
        beast::get_lowest_layer(stream_).expires_after(HTTP_HEADER_TIMEOUT);
        if constexpr (is_tls<Stream>) {
            stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
                // On a failed handshake nothing new is started: the handler's reference goes, and
                // the destructor reports the end.
                if (!ec) self->read();
            });
        } else {
            read();
        }
    }

    // The handle's answer to the upgrade, or its close.
    void link_message(live::PeerMessage& message) override {
        WG_ON_THREAD(io_thread_);
        const auto self = std::move(asking_);  // the session lives on through what it starts here
        switch (static_cast<ToSocket>(message.kind)) {
        case ToSocket::Admit:
            // Without a parked request there is nothing to admit or refuse, so such a message has
            // no effect.
            if (!upgrade_) break;
            // Set before the stream is given away, because the destructor reads it once `self` is
            // released at the end of this call.
            upgraded_ = true;
            run_ws_session(std::move(stream_), site_, link_, id_, address_, closing_, std::move(*upgrade_),
                           std::chrono::seconds(message.number));
            break;
        case ToSocket::Refuse:
            if (!upgrade_) break;
            answer(plain_answer(static_cast<http::status>(message.number), upgrade_->version(), false,
                                message.text ? *message.text : std::string()));
            // Dropped only after its version went into the answer; from here on a second Admit or
            // Refuse does nothing.
            upgrade_.reset();
            break;
        case ToSocket::Kill:
        case ToSocket::Close: {
            // Room made for a newcomer, or the server stops: the session ends with its handlers.
            error_code ignored;
            // Closing makes a pending read or write finish with an error, and its handler then
            // lets go of the session. If the handle was still deciding, `self` held the last
            // reference.
            beast::get_lowest_layer(stream_).socket().close(ignored);
            break;
        }
        default:
            break;
        }
    }

private:
    void read() {
        WG_ON_THREAD(io_thread_);
        // A Beast parser serves one message only, so each request on a kept-alive connection gets
        // a new one, with the limits set again. buffer_ stays, as it may already hold bytes of the
        // next request.
        parser_.emplace();
        parser_->header_limit(MAX_REQUEST_HEADER);
        parser_->body_limit(MAX_REQUEST_BODY);
        // The clock starts here, so the idle wait between two requests on a kept-alive connection
        // counts too.
        beast::get_lowest_layer(stream_).expires_after(HTTP_HEADER_TIMEOUT);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(error_code ec) {
        WG_ON_THREAD(io_thread_);
        // The client closed in good order between two requests, so this side closes as well.
        if (ec == http::error::end_of_stream) {
            shutdown();
            return;
        }
        if (ec) {
            // A request too large or malformed gets a plain answer when it can.
            if (ec == http::error::header_limit || ec == http::error::body_limit)
                answer(plain_answer(http::status::payload_too_large, 11, false, "Request too large."));
            else if (ec != asio::error::operation_aborted && ec != beast::error::timeout && ec != asio::error::eof &&
                     ec != asio::error::connection_reset && !parser_->is_header_done())
                answer(plain_answer(http::status::bad_request, 11, false, "Bad request."));
            return;
        }
        http::request<http::string_body> request = parser_->release();
        // Tested before the static files, so an upgrade request is never looked up as a file,
        // whatever its path.
        if (websocket::is_upgrade(request)) {
            upgrade(std::move(request));
            return;
        }
        answer(static_answer(request));
    }

    void upgrade(http::request<http::string_body> request) {
        WG_ON_THREAD(io_thread_);
        const bool keep = false;  // a refused upgrade ends the connection
        if (path_of(sv(request.target())) != WS_PATH) {
            answer(plain_answer(http::status::not_found, request.version(), keep, "Not found."));
            return;
        }
        std::string why;
        if (!origin_allowed(site_->origin_policy, sv(request[http::field::origin]), sv(request[http::field::host]),
                            why)) {
            live::console_line("web: refused a WebSocket from " + address_ + ": " + why);
            answer(plain_answer(http::status::forbidden, request.version(), keep, "Origin not allowed."));
            return;
        }
        // Whether the endpoint takes another page the host decides; the
        // session waits for its answer, the socket's timeout still running.
        upgrade_ = std::move(request);
        // No read or write is pending while the handle decides, so without this reference to
        // itself the session would be destroyed when on_read's handler returns. link_message
        // breaks the cycle by moving the pointer out.
        asking_ = this->shared_from_this();
        live::PeerMessage ask;
        ask.peer = id_;
        ask.kind = static_cast<uint8_t>(ToHost::Upgrade);
        link_->to_host_peer(std::move(ask));
    }

    http::response<http::string_body> static_answer(const http::request<http::string_body>& request) {
        WG_ON_THREAD(io_thread_);
        const bool keep = request.keep_alive();
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            auto res = plain_answer(http::status::method_not_allowed, request.version(), keep, "Method not allowed.");
            res.set(http::field::allow, "GET, HEAD");
            return res;
        }
        // Picture targets go to their own route before the static root is searched.
        if (is_picture_target(sv(request.target()))) return picture_answer(site_->pictures, request);
        StaticError error = StaticError::NotFound;
        auto file = load_static_file(site_->root, sv(request.target()), error);
        if (!file) {
            switch (error) {
            case StaticError::BadTarget:
                return plain_answer(http::status::bad_request, request.version(), keep, "Bad request target.");
            case StaticError::NotFound:
                return plain_answer(http::status::not_found, request.version(), keep, "Not found.");
            case StaticError::TooLarge:
                // A server error, because the request was in order and it is the file that goes
                // over the limit.
                return plain_answer(http::status::internal_server_error, request.version(), keep, "File too large.");
            }
        }
        http::response<http::string_body> res{http::status::ok, request.version()};
        add_security_headers(res);
        res.set(http::field::content_type, file->content_type);
        res.keep_alive(keep);
        // Taken before the body is moved out, for the HEAD answer below.
        const std::size_t size = file->body.size();
        if (request.method() == http::verb::get) res.body() = std::move(file->body);
        res.prepare_payload();
        // prepare_payload has just set the length of the empty body, 0; HEAD must name the length
        // GET would send, so it is set again. A file of 1200 bytes gives Content-Length: 1200 and
        // no body.
        if (request.method() == http::verb::head) res.content_length(size);
        return res;
    }

    void answer(http::response<http::string_body> res) {
        WG_ON_THREAD(io_thread_);
        // The write refers to the message until it completes, so it lives in a member, not in a
        // local. Reads and writes alternate, so no second answer overwrites it meanwhile.
        response_ = std::move(res);
        beast::get_lowest_layer(stream_).expires_after(HTTP_TIMEOUT);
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
        WG_ON_THREAD(io_thread_);
        if constexpr (is_tls<Stream>) {
            // The TLS closing waits for the peer's part too, so a peer that stays silent is given
            // five seconds.
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
            stream_.async_shutdown([self = this->shared_from_this()](error_code) {});
        } else {
            error_code ignored;
            // Ends only the sending side, so what was written still goes out; the socket itself
            // closes with the session.
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    // Moved from once the handle admits the upgrade; the session must not use it after that.
    Stream stream_;
    std::shared_ptr<WebSite> site_;
    std::shared_ptr<live::ThreadLink> link_;
    uint64_t id_;
    std::string address_;
    SocketClosing closing_;                                    // for the WebSocket it may become
    std::optional<http::request<http::string_body>> upgrade_;  // put to the handle
    std::shared_ptr<HttpSession> asking_;                      // while the handle decides
    bool upgraded_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    // The members have no lock: they are used on the I/O thread only, which WG_ON_THREAD states in
    // each method.
    [[no_unique_address]] live::SequenceChecker io_thread_;
};

}  // namespace

void run_http_session(std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link, uint64_t id,
                      std::string address, SocketClosing closing, tcp::socket socket, asio::ssl::context* tls) {
    // The temporary pointer is gone after this statement; the handler of the first asynchronous
    // operation started by run() holds the session from then on.
    if (tls)
        std::make_shared<HttpSession<TlsStream>>(std::move(site), std::move(link), id, std::move(address),
                                                 std::move(closing), std::move(socket), *tls)
            ->run();
    else
        std::make_shared<HttpSession<PlainStream>>(std::move(site), std::move(link), id, std::move(address),
                                                   std::move(closing), std::move(socket))
            ->run();
}

}  // namespace wg::web
