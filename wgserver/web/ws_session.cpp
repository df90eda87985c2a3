// The page's WebSocket on its I/O thread: one browser user, from the upgrade to the close.
#include "wgserver/web/ws_session.h"

#include <string.h>

#include <array>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "wgserver/net/console.h"
#include "wgserver/net/paced_lines.h"
#include "wgserver/net/text_queue.h"
#include "wgserver/web/page_link.h"
#include "wgserver/web/protocol.h"

namespace wg::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t MAX_MESSAGE = 64 * 1024;         // one WebSocket message from the page
constexpr auto CLOSE_GRACE = std::chrono::seconds(5);  // for the close handshake of a stuck peer
constexpr std::size_t INPUT_CAPACITY = 255;            // the host's input line
constexpr unsigned MAX_BAD_MESSAGES = 20;
// Requests the host has not dealt with yet: past this the socket reads no
// more, so that a page asking faster than the host answers waits in its own
// TCP window rather than in the host's queue. (Typed lines are bounded by
// the input rate limit, which drops a flood.)
constexpr unsigned MAX_IN_FLIGHT = 16;

live::SharedText shared_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

template <class Stream>
class WsSession : public live::LinkPeer, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Stream&& stream, std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link, uint64_t id,
              std::string address, SocketClosing closing)
        : ws_(std::move(stream)),
          site_(std::move(site)),
          link_(std::move(link)),
          id_(id),
          address_(std::move(address)),
          closing_(std::move(closing)),
          queue_(site_->max_queue),
          kill_timer_(ws_.get_executor()),
          logon_timer_(ws_.get_executor()) {}

    // Gone without finishing: the loop stopped (the server is ending).
    ~WsSession() {
        if (!link_->io().stopped()) report_closed();
    }

    void run(http::request<http::string_body> request, std::chrono::seconds deadline) {
        link_->add_loop_peer(id_, *this);
        // From here on the WebSocket's own timeouts apply, not the HTTP ones.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        websocket::permessage_deflate deflate;
        deflate.server_enable = false;
        deflate.client_enable = false;
        ws_.set_option(deflate);
        ws_.read_message_max(MAX_MESSAGE);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "wgserver"); }));
        ws_.text(true);
        logon_timer_.expires_after(deadline);
        logon_timer_.async_wait([weak = this->weak_from_this(), deadline](error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->phase_ == Phase::Active) return;
            live::console_line("web: closing " + self->describe() + ": no log-on within " +
                               std::to_string(deadline.count()) + " seconds");
            self->close(websocket::close_code::policy_error, "no log-on in time");
        });
        ws_.async_accept(request, [self = this->shared_from_this()](error_code ec) { self->on_accept(ec); });
    }

    // What the connection's handle on the host thread says.
    void link_message(live::PeerMessage& message) override {
        switch (static_cast<ToSocket>(message.kind)) {
        case ToSocket::Text:
            send_message(std::move(message.text));
            break;
        case ToSocket::State:
            send_state(std::move(message.text), message.number);
            break;
        case ToSocket::LoggedOn:
            if (phase_ == Phase::Closing || phase_ == Phase::Closed) break;
            user_id_ = *message.text;
            phase_ = Phase::Active;
            logon_timer_.cancel();
            start_pacing(message.number != 0);
            break;
        case ToSocket::Lift:
            if (paced_) paced_->lift();
            break;
        case ToSocket::Close:
            close(static_cast<websocket::close_code>(message.number), message.text ? *message.text : std::string());
            break;
        case ToSocket::Kill:
            kill();
            break;
        case ToSocket::Taken:
            if (in_flight_ > 0) --in_flight_;
            if (read_paused_ && in_flight_ < MAX_IN_FLIGHT && phase_ != Phase::Closing && phase_ != Phase::Closed) {
                read_paused_ = false;
                read();
            }
            break;
        case ToSocket::Admit:
        case ToSocket::Refuse:
            break;
        }
    }

private:
    enum class Phase { Accepting, Greeting, Active, Closing, Closed };
    // Why a session closes: a reader too slow for its output loses what waits.
    enum class CloseCause { Other, TooSlow };

    void send_message(live::SharedText message) {
        if (phase_ == Phase::Closing || phase_ == Phase::Closed || !message) return;
        // One message always fits an empty queue: the host bounds its texts itself.
        if (queue_.bytes() > 0 && !queue_.fits(message->size())) {
            // It stopped reading; it must not hold the others up.
            close(websocket::close_code::policy_error, "too slow: output queue full", CloseCause::TooSlow);
            return;
        }
        queue_.push(std::move(message));
        if (!writing_ && phase_ != Phase::Accepting) write_next();
    }

    void send_state(live::SharedText message, uint32_t kind) {
        if (phase_ == Phase::Closing || phase_ == Phase::Closed || kind >= waiting_state_.size()) return;
        const std::string*& waiting = waiting_state_[kind];
        if (waiting) queue_.erase(waiting);
        waiting = nullptr;
        send_message(std::move(message));
        if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
        // Still waiting, not being written already: a later state may replace it.
        if (!(writing_ && queue_.size() == 1)) waiting = queue_.end()[-1].get();
    }

    void on_accept(error_code ec) {
        if (ec) {
            finish();
            return;
        }
        if (phase_ == Phase::Accepting) phase_ = Phase::Greeting;
        send_message(shared_text(hello_message()));
        if (!queue_.empty() && !writing_) write_next();
        read();
    }

    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(error_code ec) {
        if (ec) {
            // Beast has already sent the fitting close code for a protocol
            // error (1002), a bad UTF-8 text (1007) or a message too big (1009).
            if (ec != websocket::error::closed && ec != asio::error::operation_aborted && ec != asio::error::eof &&
                ec != asio::error::connection_reset)
                live::console_line("web: connection " + describe() + " closed: " + ec.message());
            finish();
            return;
        }
        if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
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
            send_message(shared_text(error_message(error)));
            if (++bad_messages_ >= MAX_BAD_MESSAGES) {
                close(websocket::close_code::policy_error, "too many messages not understood");
                return;
            }
        } else if (auto* say = std::get_if<SayRequest>(&*message)) {
            typed(*say);
        } else {
            // Everything else the host decides; the password, if any, is wiped there.
            live::PeerMessage request;
            request.peer = id_;
            request.kind = static_cast<uint8_t>(ToHost::Request);
            request.payload = std::make_shared<PageMessage>(std::move(*message));
            to_host(std::move(request));
        }
        if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
        if (in_flight_ >= MAX_IN_FLIGHT)
            read_paused_ = true;  // until the host has taken some
        else
            read();
    }

    void to_host(live::PeerMessage message) {
        ++in_flight_;
        link_->to_host_peer(std::move(message));
    }

    void typed(const SayRequest& request) {
        if (phase_ != Phase::Active) {
            send_message(shared_text(error_message("\"say\" message: log on first")));
            return;
        }
        std::string line = clean_typed_line(request.text, INPUT_CAPACITY);
        if (line.find_first_not_of(' ') == std::string::npos) return;
        if (paced_) paced_->line(std::move(line));
    }

    // What the user types goes through the same rate limit as telnet input.
    void start_pacing(bool is_operator) {
        const live::InputRateSettings& rate = site_->input_rate;
        paced_ = std::make_unique<live::PacedLines>(
            static_cast<asio::io_context&>(ws_.get_executor().context()), rate,
            live::PacedLines::Handlers{
                [this](std::string line) {
                    if (phase_ != Phase::Active) return;
                    live::PeerMessage message;
                    message.peer = id_;
                    message.kind = static_cast<uint8_t>(ToHost::Line);
                    message.text = shared_text(std::move(line));
                    link_->to_host_peer(std::move(message));
                },
                [this, rate] { send_message(shared_text(text_message(live::input_rate_notice(rate) + "\r"))); },
                [this, rate] {
                    live::console_line("web: disconnecting " + describe() + ": input flood for " +
                                       std::to_string(rate.flood_limit.count()) + " seconds");
                    send_message(shared_text(bye_message("Still typing too fast; disconnected.")));
                    close(websocket::close_code::policy_error, "input flood");
                }});
        if (is_operator) paced_->lift();
    }

    void write_next() {
        if (queue_.empty() || phase_ == Phase::Closed) return;
        writing_ = true;
        // What is being written can no longer be replaced.
        for (const std::string*& waiting : waiting_state_)
            if (waiting == queue_.front().get()) waiting = nullptr;
        ws_.async_write(asio::buffer(*queue_.front()),
                        [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(error_code ec) {
        writing_ = false;
        if (!queue_.empty()) queue_.pop_front();
        if (ec) {
            finish();
            return;
        }
        if (phase_ == Phase::Closing) {
            if (!queue_.empty() && !slow_)
                write_next();
            else
                start_close_handshake();
            return;
        }
        write_next();
    }

    void close(websocket::close_code code, std::string_view reason, CloseCause cause = CloseCause::Other) {
        if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
        if (phase_ == Phase::Accepting) {
            kill();
            return;
        }
        phase_ = Phase::Closing;
        closing_->store(true);
        close_reason_ = websocket::close_reason(code, std::string(reason));
        if (cause == CloseCause::TooSlow) {
            // What waits will not get through; the close frame may.
            slow_ = true;
            live::console_line("web: disconnecting " + describe() + ": output queue passed " +
                               std::to_string(site_->max_queue) + " bytes");
            queue_.truncate(writing_ ? 1 : 0);
            waiting_state_ = {};
        }
        // A peer that reads nothing gets a few seconds, then the socket closes.
        kill_timer_.expires_after(CLOSE_GRACE);
        kill_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (!ec) self->kill();
        });
        if (!writing_) start_close_handshake();
    }

    // Reached from both close() and on_write, so the flag makes sure async_close is started only
    // once. It also tells finish() that a handshake was begun.
    void start_close_handshake() {
        if (close_started_) return;
        close_started_ = true;
        ws_.async_close(close_reason_, [self = this->shared_from_this()](error_code) { self->finish(); });
    }

    // Closing the TCP socket makes the pending operations complete with an error, which releases
    // the references they hold to the session.
    void kill() {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        finish();
    }

    // The connection is over: its handle hears of it, nothing more goes to the host.
    void finish() {
        if (phase_ == Phase::Closed) return;
        phase_ = Phase::Closed;
        closing_->store(true);
        kill_timer_.cancel();
        logon_timer_.cancel();
        if (paced_) paced_->stop();
        report_closed();
        if (!close_started_) {
            error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
        }
    }

    void report_closed() {
        if (reported_) return;
        reported_ = true;
        link_->forget_loop_peer(id_);
        live::PeerMessage closed;
        closed.peer = id_;
        closed.kind = static_cast<uint8_t>(ToHost::Closed);
        link_->to_host_peer(std::move(closed));
    }

    std::string describe() const {
        if (user_id_.empty()) return address_;
        return user_id_ + "@" + address_;
    }

    websocket::stream<Stream> ws_;
    std::shared_ptr<WebSite> site_;
    std::shared_ptr<live::ThreadLink> link_;
    uint64_t id_;
    std::string address_;
    SocketClosing closing_;
    Phase phase_ = Phase::Accepting;
    beast::flat_buffer buffer_;
    live::TextQueue queue_;  // front is being written while writing_
    // The state messages in queue_ that nothing has begun to write, by kind.
    std::array<const std::string*, 2> waiting_state_{};
    bool writing_ = false;
    bool slow_ = false;
    bool close_started_ = false;
    bool reported_ = false;
    websocket::close_reason close_reason_;
    std::string user_id_;
    unsigned bad_messages_ = 0;
    unsigned in_flight_ = 0;    // Requests the host has not answered with Taken
    bool read_paused_ = false;  // for them
    asio::steady_timer kill_timer_;
    asio::steady_timer logon_timer_;
    std::unique_ptr<live::PacedLines> paced_;  // from log-on
};

template <class Stream>
void start(Stream&& stream, std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link, uint64_t id,
           std::string address, SocketClosing closing, http::request<http::string_body> request,
           std::chrono::seconds deadline) {
    auto session = std::make_shared<WsSession<Stream>>(std::move(stream), std::move(site), std::move(link), id,
                                                       std::move(address), std::move(closing));
    session->run(std::move(request), deadline);
}

}  // namespace

void run_ws_session(PlainStream&& stream, std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link,
                    uint64_t id, std::string address, SocketClosing closing, http::request<http::string_body> request,
                    std::chrono::seconds deadline) {
    start(std::move(stream), std::move(site), std::move(link), id, std::move(address), std::move(closing),
          std::move(request), deadline);
}

void run_ws_session(TlsStream&& stream, std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link,
                    uint64_t id, std::string address, SocketClosing closing, http::request<http::string_body> request,
                    std::chrono::seconds deadline) {
    start(std::move(stream), std::move(site), std::move(link), id, std::move(address), std::move(closing),
          std::move(request), deadline);
}

}  // namespace wg::web
