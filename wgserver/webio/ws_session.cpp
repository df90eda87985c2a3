// The page's WebSocket on its I/O thread: one browser user, from the upgrade to the close.
#include "wgserver/webio/ws_session.h"

#include <string.h>

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "wgserver/net/console.h"
#include "wgserver/net/paced_lines.h"
#include "wgserver/net/text_queue.h"
#include "wgserver/text/sequence_checker.h"
#include "wgserver/webio/page_link.h"
#include "wgserver/webio/protocol.h"
#include "wgserver/webio/ws_frame_queue.h"
#include "wgserver/webio/ws_frames.h"
#include "wgserver/webio/ws_handshake.h"

namespace wg::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t MAX_MESSAGE = 64 * 1024;  // one WebSocket message from the page
constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds(30);
constexpr auto CLOSE_GRACE = std::chrono::seconds(5);  // for the close handshake of a stuck peer
// A page heard nothing from for this long is pinged; one that stays silent as long again is gone.
constexpr auto IDLE_PING = std::chrono::seconds(150);
constexpr std::size_t INPUT_CAPACITY = 255;  // the host's input line
constexpr unsigned MAX_BAD_MESSAGES = 20;
// Requests the host has not dealt with yet: past this the socket reads no
// more, so that a page asking faster than the host answers waits in its own
// TCP window rather than in the host's queue. (Typed lines are bounded by
// the input rate limit, which drops a flood.)
constexpr unsigned MAX_IN_FLIGHT = 16;
constexpr std::size_t READ_CHUNK = 16 * 1024;

live::SharedText shared_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }
live::SharedText text_frame(std::string_view json) { return shared_text(ws_frame(WsOpcode::Text, json)); }

// What a plain socket reads goes here and is taken at once, so that an idle page holds no read buffer.
char* thread_read_buffer() {
    thread_local std::array<char, READ_CHUNK> buffer;
    return buffer.data();
}

// This thread's share of the frame being broadcast: its members' queues
// count their references to it in the thread's own count.
LocalFrame thread_frame(const live::SharedText& frame) {
    thread_local LocalFrame last;
    if (last.get() != frame.get()) last = LocalFrame(frame);
    return last;
}

std::vector<asio::const_buffer>& thread_gather() {
    thread_local std::vector<asio::const_buffer> buffers;
    return buffers;
}

// A plain connection keeps its socket alone once upgraded: the HTTP
// stream's timers and their state stay behind with the HTTP session.
template <class Stream>
constexpr bool PLAIN_SOCKET = std::is_same_v<Stream, tcp::socket>;

template <class Stream>
class WsSession : public live::LinkPeer, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Stream&& stream, std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link, uint64_t id,
              std::string address, SocketClosing closing)
        : stream_(std::move(stream)),
          site_(std::move(site)),
          link_(std::move(link)),
          id_(id),
          address_(std::move(address)),
          closing_(std::move(closing)),
          reader_(MAX_MESSAGE),
          queue_(site_->max_queue),
          timer_(stream_.get_executor()) {}

    // Gone without finishing: the loop stopped (the server is ending).
    ~WsSession() {
        if (!link_->io().stopped()) report_closed();
    }

    // I/O thread, as every member below.
    void run(http::request<http::string_body> request, std::chrono::seconds deadline) {
        WG_ON_THREAD(io_thread_);
        link_->add_loop_peer(id_, *this);
        auto answer = std::make_shared<http::response<http::string_body>>(ws_upgrade_answer(request));
        const bool switching = answer->result() == http::status::switching_protocols;
        if constexpr (PLAIN_SOCKET<Stream>) {
            timer_.expires_after(HANDSHAKE_TIMEOUT);
            timer_.async_wait([weak = this->weak_from_this()](error_code ec) {
                auto self = weak.lock();
                if (!ec && self && self->phase_ == Phase::Accepting) self->kill();
            });
        } else {
            beast::get_lowest_layer(stream_).expires_after(HANDSHAKE_TIMEOUT);
        }
        http::async_write(stream_, *answer,
                          [self = this->shared_from_this(), answer, switching, deadline](error_code ec, std::size_t) {
                              if (ec || !switching) {
                                  self->kill();
                                  return;
                              }
                              self->on_accept(deadline);
                          });
    }

    // What the connection's handle on the host thread says.
    void link_message(live::PeerMessage& message) override {
        WG_ON_THREAD(io_thread_);
        switch (static_cast<ToSocket>(message.kind)) {
        case ToSocket::Text:
            send_frame(thread_frame(message.any_text()));
            break;
        case ToSocket::State:
            send_state(thread_frame(message.any_text()), message.number);
            break;
        case ToSocket::LoggedOn:
            if (closing()) break;
            user_id_ = *message.text;
            phase_ = Phase::Active;
            arm_idle();
            unlimited_ = message.number != 0;
            break;
        case ToSocket::Lift:
            unlimited_ = true;
            if (paced_) paced_->lift();
            break;
        case ToSocket::Close:
            close(static_cast<uint16_t>(message.number), message.text ? *message.text : std::string());
            break;
        case ToSocket::Kill:
            kill();
            break;
        case ToSocket::Taken:
            if (in_flight_ > 0) --in_flight_;
            if (read_paused_ && in_flight_ < MAX_IN_FLIGHT && !closing()) {
                resume_reading();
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

    // Goes on with what was read before the pause, then reads on.
    void resume_reading() {
        WG_ON_THREAD(io_thread_);
        read_paused_ = false;
        const auto self = std::move(paused_self_);
        std::string held = std::move(held_input_);
        held_input_.clear();
        take(held);
        explicit_bzero(held.data(), held.size());
    }

    bool closing() const { return phase_ == Phase::Closing || phase_ == Phase::Closed; }
    tcp::socket& socket() {
        if constexpr (PLAIN_SOCKET<Stream>)
            return stream_;
        else
            return beast::get_lowest_layer(stream_).socket();
    }

    void on_accept(std::chrono::seconds deadline) {
        WG_ON_THREAD(io_thread_);
        // From here on the WebSocket's own timeouts apply, not the HTTP ones.
        if constexpr (!PLAIN_SOCKET<Stream>) beast::get_lowest_layer(stream_).expires_never();
        if (phase_ != Phase::Accepting) return;
        phase_ = Phase::Greeting;
        if constexpr (PLAIN_SOCKET<Stream>) {
            error_code ignored;
            socket().non_blocking(true, ignored);
        }
        timer_.expires_after(deadline);
        timer_.async_wait([weak = this->weak_from_this(), deadline](error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->phase_ != Phase::Greeting) return;
            live::console_line("web: closing " + self->describe() + ": no log-on within " +
                               std::to_string(deadline.count()) + " seconds");
            self->close(static_cast<uint16_t>(WsClose::PolicyError), "no log-on in time");
        });
        send_frame(text_frame(hello_message()));
        read();
    }

    void send_frame(LocalFrame frame) {
        WG_ON_THREAD(io_thread_);
        if (closing()) return;
        if (!queue_.push(std::move(frame))) return too_slow();
        schedule_flush();
    }

    void send_state(LocalFrame frame, uint32_t kind) {
        WG_ON_THREAD(io_thread_);
        if (closing()) return;
        if (!queue_.push_state(std::move(frame), kind)) return too_slow();
        schedule_flush();
    }

    // It stopped reading; it must not hold the others up.
    void too_slow() {
        close(static_cast<uint16_t>(WsClose::PolicyError), "too slow: output queue full", CloseCause::TooSlow);
    }

    // Everything queued in this pass of the loop goes out together at its end.
    void schedule_flush() {
        WG_ON_THREAD(io_thread_);
        if (flush_posted_ || writing_) return;
        flush_posted_ = true;
        asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
            self->flush_posted_ = false;
            self->flush();
        });
    }

    void flush() {
        WG_ON_THREAD(io_thread_);
        if (phase_ == Phase::Closed || writing_ || phase_ == Phase::Accepting) return;
        if constexpr (!PLAIN_SOCKET<Stream>) {
            if (queue_.empty()) return done_writing();
            writing_ = true;
            auto& buffers = thread_gather();
            queue_.gather(buffers);
            queue_.hold(buffers.size());
            asio::async_write(stream_, buffers, [self = this->shared_from_this()](error_code ec, std::size_t n) {
                self->writing_ = false;
                if (self->phase_ == Phase::Closed) return;
                self->queue_.consumed(n);
                if (ec) {
                    self->finish();
                    return;
                }
                self->flush();
            });
        } else {
            while (!queue_.empty()) {
                error_code ec;
                auto& buffers = thread_gather();
                queue_.gather(buffers);
                queue_.consumed(socket().write_some(buffers, ec));
                if (ec == asio::error::would_block || ec == asio::error::try_again) break;
                if (ec) {
                    finish();
                    return;
                }
            }
            if (!queue_.empty()) {
                // The socket is full: the rest goes when it takes more.
                writing_ = true;
                socket().async_wait(tcp::socket::wait_write, [self = this->shared_from_this()](error_code ec) {
                    self->writing_ = false;
                    if (self->phase_ == Phase::Closed) return;
                    if (ec) {
                        self->finish();
                        return;
                    }
                    self->flush();
                });
                return;
            }
            done_writing();
        }
    }

    // The queue is empty: if the close frame was in it, it has gone.
    void done_writing() {
        WG_ON_THREAD(io_thread_);
        if (!close_queued_ || close_sent_) return;
        close_sent_ = true;
        if (peer_closed_) {
            finish();
            return;
        }
        // The peer answers our close with its own; what it sends before is read and dropped.
        if constexpr (PLAIN_SOCKET<Stream>) {
            error_code ignored;
            socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    void read() {
        WG_ON_THREAD(io_thread_);
        if (reading_ || phase_ == Phase::Closed) return;
        reading_ = true;
        if constexpr (!PLAIN_SOCKET<Stream>) {
            if (!tls_input_) tls_input_ = std::make_unique<char[]>(READ_CHUNK);
            stream_.async_read_some(asio::buffer(tls_input_.get(), READ_CHUNK),
                                    [self = this->shared_from_this()](error_code ec, std::size_t n) {
                                        self->reading_ = false;
                                        self->on_read(ec, self->tls_input_.get(), n);
                                    });
        } else {
            socket().async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](error_code ec) {
                self->reading_ = false;
                if (ec) {
                    self->on_read(ec, nullptr, 0);
                    return;
                }
                char* buffer = thread_read_buffer();
                const std::size_t n = self->socket().read_some(asio::buffer(buffer, READ_CHUNK), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    self->read();
                    return;
                }
                self->on_read(ec, buffer, n);
            });
        }
    }

    void on_read(error_code ec, char* data, std::size_t n) {
        WG_ON_THREAD(io_thread_);
        if (phase_ == Phase::Closed) return;
        if (ec) {
            if (ec != asio::error::operation_aborted && ec != asio::error::eof && ec != asio::error::connection_reset &&
                ec != asio::ssl::error::stream_truncated)
                live::console_line("web: connection " + describe() + " closed: " + ec.message());
            finish();
            return;
        }
        heard_ = true;
        take(std::string_view(data, n));
        // What was read may hold a password.
        explicit_bzero(data, n);
    }

    // Bytes from the page: whole messages are acted on, in order.
    void take(std::string_view data) {
        WG_ON_THREAD(io_thread_);
        while (!data.empty() && phase_ != Phase::Closed && !reader_.failed() && !peer_closed_) {
            WsEvent event;
            data.remove_prefix(reader_.read(data, event));
            if (event.kind == WsEvent::Kind::None) break;
            on_event(event);
            explicit_bzero(event.payload.data(), event.payload.size());
            if (read_paused_) {
                // Until the host has taken some; what is read already waits
                // here, and the session with it, no read under way keeping it.
                held_input_.assign(data);
                paused_self_ = this->shared_from_this();
                return;
            }
        }
        read();
    }

    void on_event(WsEvent& event) {
        WG_ON_THREAD(io_thread_);
        switch (event.kind) {
        case WsEvent::Kind::Text:
            if (!closing()) on_message(event.payload);
            break;
        case WsEvent::Kind::Binary:
            close(static_cast<uint16_t>(WsClose::UnknownData), "binary messages are not accepted");
            break;
        case WsEvent::Kind::Ping:
            if (!close_queued_) send_control(ws_frame(WsOpcode::Pong, event.payload));
            break;
        case WsEvent::Kind::Pong:
        case WsEvent::Kind::None:
            break;
        case WsEvent::Kind::Close:
            peer_closed_ = true;
            if (close_queued_) {
                if (close_sent_) finish();
                break;
            }
            // Its close answered with the same code, after the frame under way.
            start_closing();
            queue_.drop_waiting();
            queue_close(event.code == static_cast<uint16_t>(WsClose::NoStatus) ? ws_frame(WsOpcode::Close, {})
                                                                               : ws_close_frame(event.code, {}));
            break;
        case WsEvent::Kind::Error:
            live::console_line("web: connection " + describe() + " closed: " + event.payload);
            close(event.code, event.payload);
            break;
        }
    }

    void on_message(std::string& frame) {
        WG_ON_THREAD(io_thread_);
        std::string error;
        auto message = parse_page_message(frame, error);
        if (!message) {
            send_frame(text_frame(error_message(error)));
            if (++bad_messages_ >= MAX_BAD_MESSAGES)
                close(static_cast<uint16_t>(WsClose::PolicyError), "too many messages not understood");
        } else if (auto* say = std::get_if<SayRequest>(&*message)) {
            typed(*say);
        } else {
            // Everything else the host decides; the password, if any, is wiped there.
            live::PeerMessage request;
            request.peer = id_;
            request.kind = static_cast<uint8_t>(ToHost::Request);
            request.payload = std::make_shared<PageMessage>(std::move(*message));
            if (site_->request_texts) request.text = shared_text(frame);
            to_host(std::move(request));
        }
        if (!closing() && in_flight_ >= MAX_IN_FLIGHT) read_paused_ = true;
    }

    void to_host(live::PeerMessage message) {
        WG_ON_THREAD(io_thread_);
        ++in_flight_;
        link_->to_host_peer(std::move(message));
    }

    void typed(const SayRequest& request) {
        WG_ON_THREAD(io_thread_);
        if (phase_ != Phase::Active) {
            send_frame(text_frame(error_message("\"say\" message: log on first")));
            return;
        }
        std::string line = clean_typed_line(request.text, INPUT_CAPACITY);
        if (line.find_first_not_of(' ') == std::string::npos) return;
        // Made at the first line: most members of a room never type.
        if (!paced_) start_pacing(unlimited_);
        paced_->line(std::move(line));
    }

    // What the user types goes through the same rate limit as telnet input.
    void start_pacing(bool is_operator) {
        WG_ON_THREAD(io_thread_);
        const live::InputRateSettings& rate = site_->input_rate;
        paced_ = std::make_unique<live::PacedLines>(
            static_cast<asio::io_context&>(stream_.get_executor().context()), rate,
            live::PacedLines::Handlers{
                [this](std::string line) {
                    if (phase_ != Phase::Active) return;
                    live::PeerMessage message;
                    message.peer = id_;
                    message.kind = static_cast<uint8_t>(ToHost::Line);
                    message.text = shared_text(std::move(line));
                    link_->to_host_peer(std::move(message));
                },
                [this, rate] { send_frame(text_frame(text_message(live::input_rate_notice(rate) + "\r"))); },
                [this, rate] {
                    live::console_line("web: disconnecting " + describe() + ": input flood for " +
                                       std::to_string(rate.flood_limit.count()) + " seconds");
                    send_frame(text_frame(bye_message("Still typing too fast; disconnected.")));
                    close(static_cast<uint16_t>(WsClose::PolicyError), "input flood");
                }});
        if (is_operator) paced_->lift();
    }

    // Silence is answered by a ping, and a ping unanswered as long again ends the connection.
    void arm_idle() {
        WG_ON_THREAD(io_thread_);
        timer_.expires_after(IDLE_PING);
        timer_.async_wait([weak = this->weak_from_this()](error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->phase_ != Phase::Active) return;
            if (self->heard_) {
                self->heard_ = false;
                self->pinged_ = false;
            } else if (!self->pinged_) {
                self->pinged_ = true;
                self->send_control(ws_frame(WsOpcode::Ping, {}));
            } else {
                live::console_line("web: connection " + self->describe() + " closed: no answer to a ping");
                self->kill();
                return;
            }
            self->arm_idle();
        });
    }

    void send_control(std::string frame) {
        WG_ON_THREAD(io_thread_);
        queue_.push_control(shared_text(std::move(frame)));
        schedule_flush();
    }

    void start_closing() {
        WG_ON_THREAD(io_thread_);
        phase_ = Phase::Closing;
        closing_->store(true);
        if (paced_) paced_->stop();
        // The peer's close frame may come after what waits unread.
        if (read_paused_)
            asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->resume_reading(); });
        // A peer that reads nothing gets a few seconds, then the socket closes.
        timer_.expires_after(CLOSE_GRACE);
        timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (!ec) self->kill();
        });
    }

    void queue_close(std::string frame) {
        WG_ON_THREAD(io_thread_);
        close_queued_ = true;
        send_control(std::move(frame));
    }

    void close(uint16_t code, std::string_view reason, CloseCause cause = CloseCause::Other) {
        WG_ON_THREAD(io_thread_);
        if (closing()) return;
        if (phase_ == Phase::Accepting) {
            kill();
            return;
        }
        start_closing();
        if (cause == CloseCause::TooSlow) {
            // What waits will not get through; the close frame may.
            live::console_line("web: disconnecting " + describe() + ": output queue passed " +
                               std::to_string(site_->max_queue) + " bytes");
            queue_.drop_waiting();
        }
        queue_close(ws_close_frame(code, reason));
    }

    void kill() {
        WG_ON_THREAD(io_thread_);
        error_code ignored;
        socket().close(ignored);
        finish();
    }

    // The connection is over: its handle hears of it, nothing more goes to the host.
    void finish() {
        WG_ON_THREAD(io_thread_);
        if (phase_ == Phase::Closed) return;
        phase_ = Phase::Closed;
        closing_->store(true);
        timer_.cancel();
        if (paced_) paced_->stop();
        reader_.wipe();
        explicit_bzero(held_input_.data(), held_input_.size());
        held_input_.clear();
        report_closed();
        paused_self_.reset();
        error_code ignored;
        socket().close(ignored);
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
        WG_ON_THREAD(io_thread_);
        if (user_id_.empty()) return address_;
        return user_id_ + "@" + address_;
    }

    Stream stream_;
    std::shared_ptr<WebSite> site_;
    std::shared_ptr<live::ThreadLink> link_;
    uint64_t id_;
    std::string address_;
    SocketClosing closing_;
    Phase phase_ = Phase::Accepting;
    WsFrameReader reader_;
    std::unique_ptr<char[]> tls_input_;  // a TLS stream reads into a buffer of its own
    std::string held_input_;             // read while the reads were paused
    bool reading_ = false;
    WsFrameQueue queue_;
    bool flush_posted_ = false;
    bool writing_ = false;  // a write, or a wait for room in the socket, under way
    bool close_queued_ = false;
    bool close_sent_ = false;
    bool peer_closed_ = false;
    bool reported_ = false;
    bool heard_ = false;  // since the idle check last looked
    bool pinged_ = false;
    std::string user_id_;
    unsigned bad_messages_ = 0;
    unsigned in_flight_ = 0;                  // Requests the host has not answered with Taken
    bool read_paused_ = false;                // for them
    std::shared_ptr<WsSession> paused_self_;  // while paused
    // The log-on deadline, then the idle check, then the closing grace.
    asio::steady_timer timer_;
    std::unique_ptr<live::PacedLines> paced_;  // from the first line typed
    bool unlimited_ = false;                   // an operator's typing
    [[no_unique_address]] live::SequenceChecker io_thread_;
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
    stream.expires_never();
    start(stream.release_socket(), std::move(site), std::move(link), id, std::move(address), std::move(closing),
          std::move(request), deadline);
}

void run_ws_session(TlsStream&& stream, std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link,
                    uint64_t id, std::string address, SocketClosing closing, http::request<http::string_body> request,
                    std::chrono::seconds deadline) {
    start(std::move(stream), std::move(site), std::move(link), id, std::move(address), std::move(closing),
          std::move(request), deadline);
}

}  // namespace wg::web
