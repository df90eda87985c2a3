// The WebSocket session: one browser user, from the upgrade to the close.
#include "wgserver/web/ws_session.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "wgserver/accounts/secrets.h"
#include "wgserver/net/console.h"
#include "wgserver/net/output_gate.h"
#include "wgserver/net/paced_lines.h"
#include "wgserver/net/text_queue.h"
#include "wgserver/net/turn.h"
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

template <class Stream>
class WsSession : public WebClient, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Stream&& stream, std::shared_ptr<WebShared> shared, ConnectionSlot slot)
        : ws_(std::move(stream)),
          shared_(std::move(shared)),
          slot_(std::move(slot)),
          id_(shared_->next_id++),
          queue_(shared_->settings.max_queue),
          delay_timer_(ws_.get_executor()),
          kill_timer_(ws_.get_executor()),
          logon_timer_(ws_.get_executor()) {}

    void hold_logon_slot(PendingPlace slot) {
        logon_slot_ = std::move(slot);
        // Room made for a newcomer on a full endpoint: closed at once, before log-on.
        logon_slot_.on_evict([weak = this->weak_from_this()] {
            if (auto self = weak.lock(); self && self->phase_ != Phase::Active) {
                live::console_line("web: closing " + self->describe() + " before log-on: the endpoint is full");
                self->kill();
            }
        });
    }

    void run(http::request<http::string_body> request) {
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
        shared_->sessions[id_] = this->weak_from_this();
        // A socket that never logs on must not keep its place for long; the
        // page opens a new one unseen, so a user at the log-on card loses nothing.
        const auto deadline = std::min(shared_->settings.logon_timeout, shared_->backend.logon_timeout());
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

    // WebClient
    const std::string& peer_address() const override { return slot_.address(); }
    const std::string& user_id() const override { return user_id_; }

    void send_message(std::string message) override { send_held(std::move(message), std::nullopt); }

    void send_state(std::string message, State kind) override { send_held(std::move(message), kind); }

    // What a host call sent leaves once the call's journal entry is on disk:
    // after the call's turn, behind the journal's sync, in order.
    void send_held(std::string message, std::optional<State> kind) {
        if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
        ++held_;
        auto self = this->shared_from_this();
        auto deliver = [self, kind, text = std::make_shared<std::string>(std::move(message))] {
            self->release_message(std::move(*text), kind);
        };
        if (live::Turn::open())
            live::Turn::after_end([self, deliver] { self->output_gate().hold(deliver); });
        else
            output_gate().hold(deliver);
    }

    live::OutputGate& output_gate() {
        return asio::use_service<live::OutputGate>(static_cast<asio::io_context&>(ws_.get_executor().context()));
    }

    void release_message(std::string message, std::optional<State> kind) {
        --held_;
        if (phase_ == Phase::Closed) return;
        if (phase_ != Phase::Closing) {
            if (kind) {
                // A state still waiting is replaced by the newer one.
                const std::string*& waiting = waiting_state_[static_cast<std::size_t>(*kind)];
                if (waiting) queue_.erase(waiting);
                waiting = nullptr;
            }
            // One message always fits an empty queue: the host bounds its texts itself.
            if (queue_.bytes() > 0 && !queue_.fits(message.size())) {
                // It stopped reading; it must not hold the others up.
                close(websocket::close_code::policy_error, "too slow: output queue full", CloseCause::TooSlow);
                return;
            }
            queue_.push(std::make_shared<const std::string>(std::move(message)));
            // Not being written yet: a later state may replace it.
            if (kind) waiting_state_[static_cast<std::size_t>(*kind)] = queue_.end()[-1].get();
        } else if (!slow_ && !kind) {
            queue_.push(std::make_shared<const std::string>(std::move(message)));  // sent before the close
        }
        if (writing_ || holding_ || phase_ == Phase::Accepting) return;
        if (!queue_.empty())
            write_next();
        else if (phase_ == Phase::Closing && held_ == 0)
            start_close_handshake();
    }

    void end_session(std::string_view reason) override {
        // The host side is done with this session already.
        attached_ = false;
        if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
        send_message(bye_message(reason));
        close(websocket::close_code::going_away, "session ended");
    }

    void rights_changed(bool is_operator) override {
        if (phase_ != Phase::Active) return;
        send_message(rights_message(is_operator));
        if (is_operator && paced_) paced_->lift();
    }

private:
    enum class Phase { Accepting, Greeting, Checking, Active, Closing, Closed };
    enum class Check { Logon, Registration };
    // Why a session closes: a reader too slow for its output loses what waits.
    enum class CloseCause { Other, TooSlow };
    struct PendingCheck {
        std::string user;
        std::string password;
    };
    // A log-on that found the user on by telnet, kept until the page asks to take over.
    struct TakeOverOffer {
        std::string user_id;
        std::string token;
    };

    void on_accept(error_code ec) {
        if (ec) {
            finish();
            return;
        }
        if (phase_ == Phase::Accepting) phase_ = Phase::Greeting;
        send_message(hello_message());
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
            send_message(error_message(error));
            if (++bad_messages_ >= 20) {
                close(websocket::close_code::policy_error, "too many messages not understood");
                return;
            }
        } else {
            std::visit([this](auto& m) { this->handle(m); }, *message);
        }
        if (phase_ != Phase::Closing && phase_ != Phase::Closed) read();
    }

    void handle(LogonRequest& request) { check(request.user, request.password, Check::Logon); }
    void handle(RegisterRequest& request) { check(request.user, request.password, Check::Registration); }

    // A log-on or a registration: both wait out the throttle first (refused
    // registrations count as failed log-ons), then ask the backend off the loop.
    void check(const std::string& user, std::string& password, Check kind) {
        offer_.reset();
        if (!may_log_on()) {
            explicit_bzero(password.data(), password.size());
            return;
        }
        if (kind == Check::Registration && !shared_->backend.registration_allowed()) {
            explicit_bzero(password.data(), password.size());
            send_message(
                refused_message("This server does not take new registrations; ask its operator for an "
                                "account.",
                                true));
            return;
        }
        auto delay = shared_->backend.logon_delay(user, peer_address());
        phase_ = Phase::Checking;
        // A copy, then the original wiped: a moved-from string may keep the characters.
        auto pending = std::make_shared<PendingCheck>(PendingCheck{user, password});
        explicit_bzero(password.data(), password.size());
        delay_timer_.expires_after(delay);
        delay_timer_.async_wait([self = this->shared_from_this(), pending, kind](error_code ec) {
            if (!ec && self->phase_ == Phase::Checking) {
                std::weak_ptr<WsSession> weak = self;
                auto done = [weak](const LogonCheck& check) {
                    auto session = weak.lock();
                    if (session && session->phase_ == Phase::Checking) session->finish_logon(check, std::string());
                };
                WebBackend& backend = self->shared_->backend;
                if (kind == Check::Logon)
                    backend.check_password(pending->user, share_secret(pending->password), self->peer_address(),
                                           std::move(done));
                else
                    backend.register_account(pending->user, share_secret(pending->password), self->peer_address(),
                                             std::move(done));
            }
            explicit_bzero(pending->password.data(), pending->password.size());
        });
    }

    void handle(ResumeRequest& request) {
        offer_.reset();
        if (!may_log_on()) return;
        auto user = shared_->tokens.redeem(request.token);
        if (!user) {
            send_message(refused_message("Your session has ended. Please log on again.", false));
            return;
        }
        // The user file is looked at first: an account removed there a moment
        // ago ends its tokens (the account watch) before this one can resume.
        phase_ = Phase::Checking;
        std::weak_ptr<WsSession> weak = this->shared_from_this();
        shared_->backend.check_account_fresh(*user, [weak, token = request.token](const LogonCheck& check) {
            auto self = weak.lock();
            if (!self || self->phase_ != Phase::Checking) return;
            if (!check.ok || !self->shared_->tokens.redeem(token)) {
                self->phase_ = Phase::Greeting;
                self->shared_->tokens.revoke(token);
                self->send_message(
                    refused_message(check.ok ? "Your session has ended. Please log on again." : check.refusal, false));
                return;
            }
            self->finish_logon(check, token);
        });
    }

    void handle(SayRequest& request) {
        if (phase_ != Phase::Active) {
            send_message(error_message("\"say\" message: log on first"));
            return;
        }
        std::string line = clean_typed_line(request.text, INPUT_CAPACITY);
        if (line.find_first_not_of(' ') == std::string::npos) return;
        if (!token_.empty()) shared_->tokens.touch(token_);
        if (paced_) paced_->line(std::move(line));
    }

    void handle(MailRequest& request) {
        if (phase_ != Phase::Active) {
            send_message(error_message("mail: log on first"));
            return;
        }
        if (!token_.empty()) shared_->tokens.touch(token_);
        shared_->backend.mail(*this, request);
    }

    void handle(TakeOverRequest&) {
        if (phase_ != Phase::Greeting || !offer_) {
            send_message(error_message("\"take_over\" message: nothing to take over"));
            return;
        }
        TakeOverOffer offer = std::move(*offer_);
        offer_.reset();
        // Asked again: the account may have changed since the password was checked.
        LogonCheck check = shared_->backend.check_account(offer.user_id);
        finish_logon(check, std::move(offer.token), true);
    }

    void handle(LogoffRequest&) {
        if (!token_.empty()) shared_->tokens.revoke(token_);
        token_.clear();
        send_message(bye_message("You are logged off."));
        close(websocket::close_code::normal, "logged off");
    }

    bool may_log_on() {
        if (phase_ == Phase::Active) {
            send_message(error_message("already logged on"));
            return false;
        }
        if (phase_ == Phase::Checking) {
            send_message(error_message("a log-on is being checked already"));
            return false;
        }
        return true;
    }

    // `token` is the one being resumed, or empty for a fresh log-on;
    // `take_over`: the user asked to end their telnet session for this one.
    void finish_logon(const LogonCheck& check, std::string token, bool take_over = false) {
        phase_ = Phase::Greeting;
        if (!check.ok) {
            send_message(refused_message(check.refusal, true));
            return;
        }
        if (shared_->backend.on_by_telnet(check.user_id)) {
            if (!take_over) {
                // As on the telnet line, the newer log-on may close the older one; here the user chooses.
                offer_ = TakeOverOffer{check.user_id, std::move(token)};
                send_message(refused_message("You are logged on already (by telnet).", true, true));
                return;
            }
            live::console_line("web: " + check.user_id + "@" + peer_address() + " takes over from telnet");
            shared_->backend.end_telnet_session(check.user_id);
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
        phase_ = Phase::Active;
        logon_timer_.cancel();
        logon_slot_.release();
        start_pacing((check.flags & 0x0048) != 0);
        // The welcome goes ahead of whatever the log-on queued already.
        std::string welcome =
            welcome_message(check.user_id, token_, (check.flags & 0x0048) != 0, shared_->backend.command_prefix(),
                            shared_->backend.room_name(), shared_->backend.absentee_bids());
        queue_.insert(writing_ && !queue_.empty() ? 1 : 0, std::make_shared<const std::string>(std::move(welcome)));
        if (!writing_) write_next();
    }

    // What the user types goes through the same rate limit as telnet input.
    void start_pacing(bool is_operator) {
        const live::InputRateSettings& rate = shared_->settings.input_rate;
        paced_ = std::make_unique<live::PacedLines>(
            static_cast<asio::io_context&>(ws_.get_executor().context()), rate,
            live::PacedLines::Handlers{
                [this](std::string line) {
                    if (phase_ == Phase::Active) shared_->backend.say(*this, line);
                },
                [this, rate] { send_message(text_message(live::input_rate_notice(rate) + "\r")); },
                [this, rate] {
                    live::console_line("web: disconnecting " + describe() + ": input flood for " +
                                       std::to_string(rate.flood_limit.count()) + " seconds");
                    send_message(bye_message("Still typing too fast; disconnected."));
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
            else if (held_ == 0)
                start_close_handshake();
            return;
        }
        write_next();
    }

    void close(websocket::close_code code, std::string_view reason, CloseCause cause = CloseCause::Other) {
        if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
        if (phase_ == Phase::Accepting) {
            finish();
            return;
        }
        phase_ = Phase::Closing;
        close_reason_ = websocket::close_reason(code, std::string(reason));
        delay_timer_.cancel();
        if (cause == CloseCause::TooSlow) {
            // What waits will not get through; the close frame may.
            slow_ = true;
            live::console_line("web: disconnecting " + describe() + ": output queue passed " +
                               std::to_string(shared_->settings.max_queue) + " bytes");
            queue_.truncate(writing_ ? 1 : 0);
            waiting_state_ = {};
        }
        // A peer that reads nothing gets a few seconds, then the socket closes.
        kill_timer_.expires_after(CLOSE_GRACE);
        kill_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (!ec) self->kill();
        });
        if (!writing_ && held_ == 0) start_close_handshake();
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
        if (phase_ == Phase::Closed) return;
        phase_ = Phase::Closed;
        delay_timer_.cancel();
        kill_timer_.cancel();
        logon_timer_.cancel();
        logon_slot_.release();
        shared_->sessions.erase(id_);
        if (paced_) paced_->stop();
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
    std::shared_ptr<WebShared> shared_;
    ConnectionSlot slot_;
    uint64_t id_;
    Phase phase_ = Phase::Accepting;
    beast::flat_buffer buffer_;
    live::TextQueue queue_;  // front is being written while writing_
    // The state messages in queue_ that nothing has begun to write, by kind.
    std::array<const std::string*, 2> waiting_state_{};
    bool writing_ = false;
    bool attached_ = false;
    bool slow_ = false;
    bool holding_ = false;
    std::size_t held_ = 0;  // messages waiting for the host's turn to end and the journal's sync
    bool close_started_ = false;
    websocket::close_reason close_reason_;
    std::string user_id_;
    std::string token_;
    std::optional<TakeOverOffer> offer_;
    unsigned bad_messages_ = 0;
    asio::steady_timer delay_timer_;
    asio::steady_timer kill_timer_;
    std::unique_ptr<live::PacedLines> paced_;  // from log-on
    asio::steady_timer logon_timer_;
    PendingPlace logon_slot_;
};

}  // namespace

void run_ws_session(PlainStream&& stream, std::shared_ptr<WebShared> shared, ConnectionSlot slot,
                    http::request<http::string_body> request, PendingPlace pending) {
    auto session = std::make_shared<WsSession<PlainStream>>(std::move(stream), std::move(shared), std::move(slot));
    session->hold_logon_slot(std::move(pending));
    session->run(std::move(request));
}

void run_ws_session(TlsStream&& stream, std::shared_ptr<WebShared> shared, ConnectionSlot slot,
                    http::request<http::string_body> request, PendingPlace pending) {
    auto session = std::make_shared<WsSession<TlsStream>>(std::move(stream), std::move(shared), std::move(slot));
    session->hold_logon_slot(std::move(pending));
    session->run(std::move(request));
}

}  // namespace wg::web
