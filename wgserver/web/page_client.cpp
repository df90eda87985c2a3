// A page connection's handle on the host thread: its place in the limits,
// its log-on, and what the host sends it, carried to its socket's I/O thread.
#include "wgserver/web/page_client.h"

#include <string.h>

#include <variant>

#include <boost/asio/post.hpp>

#include "wgserver/accounts/secrets.h"
#include "wgserver/net/console.h"
#include "wgserver/webio/protocol.h"
#include "wgserver/webio/ws_frames.h"

namespace wg::web {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

namespace {

live::SharedText shared_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

}  // namespace

PageClient::PageClient(asio::io_context& host, std::shared_ptr<WebShared> shared,
                       std::shared_ptr<live::HostPeerLink> link, ConnectionSlot slot, PendingPlace pending)
    : shared_(std::move(shared)),
      link_(std::move(link)),
      slot_(std::move(slot)),
      pending_(std::move(pending)),
      id_(shared_->next_id++),
      host_(host) {}

void PageClient::start() {
    WG_ON_THREAD(host_thread_);
    shared_->clients[id_] = shared_from_this();
    link_->add_host_peer(id_, *this);
    // Room made for a newcomer on a full endpoint: closed at once, before log-on.
    pending_.on_evict([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->phase_ == Phase::Active) return;
        if (self->upgraded())
            live::console_line("web: closing " + self->describe() + " before log-on: the endpoint is full");
        self->kill();
    });
}

void PageClient::kill() {
    WG_ON_THREAD(host_thread_);
    if (phase_ == Phase::Closed) return;
    to_socket(ToSocket::Kill);
}

void PageClient::to_socket(ToSocket kind, live::SharedText text, uint32_t number) {
    WG_ON_THREAD(host_thread_);
    live::PeerMessage message;
    message.peer = id_;
    message.kind = static_cast<uint8_t>(kind);
    message.text = std::move(text);
    message.number = number;
    link_->to_loop_peer(std::move(message));
}

void PageClient::to_socket_shared(ToSocket kind, const live::SharedText& frame, uint32_t number) {
    WG_ON_THREAD(host_thread_);
    link_->to_loop_peer_shared(id_, static_cast<uint8_t>(kind), frame, number);
}

void PageClient::send_shared(const live::SharedText& message) {
    WG_ON_THREAD(host_thread_);
    if (phase_ == Phase::Http || phase_ == Phase::Closing || phase_ == Phase::Closed) return;
    if (held_) {
        held_->emplace_back(message, -1);
        return;
    }
    if (link_->remote()) return send_numbered(message, -1);
    to_socket_shared(ToSocket::Text, shared_->frames.frame(message));
}

void PageClient::send_state(const live::SharedText& message, State kind) {
    WG_ON_THREAD(host_thread_);
    if (phase_ == Phase::Http || phase_ == Phase::Closing || phase_ == Phase::Closed) return;
    if (held_) {
        held_->emplace_back(message, static_cast<int>(kind));
        return;
    }
    if (link_->remote()) return send_numbered(message, static_cast<int>(kind));
    to_socket_shared(ToSocket::State, shared_->frames.frame(message), static_cast<uint32_t>(kind));
}

void PageClient::send_numbered(const live::SharedText& message, int kind) {
    WG_ON_THREAD(host_thread_);
    // The edge frames the text; before the welcome nothing is numbered, as nothing is resumed.
    live::SharedText text = message;
    if (phase_ == Phase::Active) {
        uint64_t n = 0;
        text = shared_->numbered(message, n);
        sent_.push_back(Sent{n, text, kind});
        if (sent_.size() > SENT_KEPT) sent_.pop_front();
    }
    if (kind < 0)
        to_socket(ToSocket::Text, std::move(text));
    else
        to_socket(ToSocket::State, std::move(text), static_cast<uint32_t>(kind));
}

void PageClient::adopt(PageClient& fresh, uint64_t last) {
    WG_ON_THREAD(host_thread_);
    // The socket it had, if its edge still holds it, is closed: the newer one goes on.
    to_socket(ToSocket::Kill);
    link_->forget_host_peer(id_);
    link_ = fresh.link_;
    if (!link_->hand_peer(fresh.id_, id_, *this)) return;  // edges' links only: checked by the caller
    live::console_line("web: " + describe() + " resumed through " + fresh.peer_address());
    fresh.phase_ = Phase::Closed;
    fresh.pending_.release();
    // It is inside its own call: it goes once that is over.
    asio::post(host_, [done = fresh.shared_from_this()] {});
    shared_->clients.erase(fresh.id_);
    to_socket(ToSocket::Taken);
    to_socket(ToSocket::LoggedOn, shared_text(user_id_), is_operator_ ? 1 : 0);
    if (!sent_.empty() && last != 0 && sent_.front().n > last + 1)
        live::console_line("web: " + describe() + " missed more than the " + std::to_string(SENT_KEPT) +
                           " messages kept for it");
    for (const Sent& sent : sent_)
        if (sent.n > last) {
            if (sent.kind < 0)
                to_socket(ToSocket::Text, sent.text);
            else
                to_socket(ToSocket::State, sent.text, static_cast<uint32_t>(sent.kind));
        }
}

void PageClient::end_session(std::string_view reason) {
    WG_ON_THREAD(host_thread_);
    // The host side is done with this session already.
    attached_ = false;
    if (phase_ == Phase::Http) {
        kill();
        return;
    }
    if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
    send_message(bye_message(reason));
    close(static_cast<uint16_t>(WsClose::GoingAway), "session ended");
}

void PageClient::rights_changed(bool is_operator) {
    WG_ON_THREAD(host_thread_);
    if (phase_ != Phase::Active) return;
    is_operator_ = is_operator;
    send_message(rights_message(is_operator));
    if (is_operator) to_socket(ToSocket::Lift);
}

void PageClient::link_message(live::PeerMessage& message) {
    WG_ON_THREAD(host_thread_);
    switch (static_cast<ToHost>(message.kind)) {
    case ToHost::Upgrade:
        upgrade();
        break;
    case ToHost::Request:
        if (phase_ != Phase::Closing && phase_ != Phase::Closed && !socket_closing_->load())
            std::visit([this](auto& m) { this->handle(m); }, *std::static_pointer_cast<PageMessage>(message.payload));
        if (phase_ != Phase::Closed) to_socket(ToSocket::Taken);
        break;
    case ToHost::Line:
        if (message.text && !socket_closing_->load()) say(*message.text);
        break;
    case ToHost::Closed:
        finish();
        break;
    }
}

void PageClient::upgrade() {
    WG_ON_THREAD(host_thread_);
    if (phase_ != Phase::Http) return;
    if (shared_->stopping) {
        to_socket(ToSocket::Refuse, shared_text("Shutting down."), 503);
        return;
    }
    live::PendingLogons::Slot pending = shared_->backend.pending_logons().take(slot_.address());
    if (!pending) {
        to_socket(ToSocket::Refuse,
                  shared_text("Too many connections from your address are still logging on; please try again later."),
                  503);
        return;
    }
    pending_.hold(std::move(pending));
    phase_ = Phase::Greeting;
    // A socket that never logs on must not keep its place for long; the
    // page opens a new one unseen, so a user at the log-on card loses nothing.
    const auto deadline = std::min(shared_->settings.logon_timeout, shared_->backend.logon_timeout());
    to_socket(ToSocket::Admit, {}, static_cast<uint32_t>(deadline.count()));
}

// A log-on or a registration: both wait out the throttle first (refused
// registrations count as failed log-ons), then ask the backend off the loop.
void PageClient::check(const std::string& user, std::string& password, Check kind) {
    WG_ON_THREAD(host_thread_);
    offer_.reset();
    if (!may_log_on()) {
        explicit_bzero(password.data(), password.size());
        return;
    }
    if (kind == Check::Registration && !shared_->backend.registration_allowed()) {
        explicit_bzero(password.data(), password.size());
        send_message(
            refused_message("This server does not take new registrations; ask its operator for an account.", true));
        return;
    }
    auto delay = shared_->backend.logon_delay(user, peer_address());
    phase_ = Phase::Checking;
    // A copy, then the original wiped: a moved-from string may keep the characters.
    auto pending = std::make_shared<PendingCheck>(PendingCheck{user, password});
    explicit_bzero(password.data(), password.size());
    if (!delay_timer_) delay_timer_ = std::make_unique<asio::steady_timer>(host_);
    delay_timer_->expires_after(delay);
    delay_timer_->async_wait([self = shared_from_this(), pending, kind](error_code ec) {
        if (!ec && self->phase_ == Phase::Checking) {
            std::weak_ptr<PageClient> weak = self;
            auto done = [weak](const LogonCheck& check) {
                auto client = weak.lock();
                if (client && client->phase_ == Phase::Checking) client->finish_logon(check, std::string());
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
        // Done with (no other check begins while one is under way): a member logged on holds no timer.
        self->delay_timer_.reset();
    });
}

void PageClient::handle(ResumeRequest& request) {
    WG_ON_THREAD(host_thread_);
    offer_.reset();
    if (!may_log_on()) return;
    auto user = shared_->tokens.redeem(request.token);
    if (!user) {
        send_message(refused_message("Your session has ended. Please log on again.", false));
        return;
    }
    // A page on an edge that lost its connection comes back, through any
    // edge, to the session its token names while the core keeps it.
    if (link_->remote())
        for (auto& [id, other] : shared_->clients)
            if (other.get() != this && other->attached_ && other->link_->remote() && other->token_ == request.token) {
                std::shared_ptr<PageClient> session = other;
                session->adopt(*this, request.last);
                return;
            }
    // The user file is looked at first: an account removed there a moment
    // ago ends its tokens (the account watch) before this one can resume.
    phase_ = Phase::Checking;
    std::weak_ptr<PageClient> weak = shared_from_this();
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

void PageClient::say(std::string_view line) {
    WG_ON_THREAD(host_thread_);
    if (phase_ != Phase::Active) return;
    if (!token_.empty()) shared_->tokens.touch(token_);
    shared_->backend.say(*this, line);
}

void PageClient::handle(MailRequest& request) {
    WG_ON_THREAD(host_thread_);
    if (phase_ != Phase::Active) {
        send_message(error_message("mail: log on first"));
        return;
    }
    if (!token_.empty()) shared_->tokens.touch(token_);
    shared_->backend.mail(*this, request);
}

void PageClient::handle(TakeOverRequest&) {
    WG_ON_THREAD(host_thread_);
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

void PageClient::handle(LogoffRequest&) {
    WG_ON_THREAD(host_thread_);
    if (!token_.empty()) shared_->tokens.revoke(token_);
    token_.clear();
    send_message(bye_message("You are logged off."));
    close(static_cast<uint16_t>(WsClose::Normal), "logged off");
}

bool PageClient::may_log_on() {
    WG_ON_THREAD(host_thread_);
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
void PageClient::finish_logon(const LogonCheck& check, std::string token, bool take_over) {
    WG_ON_THREAD(host_thread_);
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
    // What the log-on says waits until the welcome has gone ahead of it.
    held_.emplace();
    bool attached = shared_->backend.attach(*this, check, refusal);
    auto held = std::move(*held_);
    held_.reset();
    if (attached && phase_ == Phase::Greeting) {
        attached_ = true;
        token_ = token;
        phase_ = Phase::Active;
        pending_.release();
        const bool is_operator = (check.flags & 0x0048) != 0;
        is_operator_ = is_operator;
        to_socket(ToSocket::LoggedOn, shared_text(user_id_), is_operator ? 1 : 0);
        send_message(welcome_message(check.user_id, token_, is_operator, shared_->backend.command_prefix(),
                                     shared_->backend.room_name(), shared_->backend.absentee_bids()));
    } else if (!attached) {
        user_id_.clear();
    }
    for (auto& [text, kind] : held)
        if (kind < 0)
            send_shared(text);
        else
            send_state(text, static_cast<State>(kind));
    if (!attached) send_message(refused_message(refusal, true));
}

void PageClient::close(uint16_t code, std::string_view reason) {
    WG_ON_THREAD(host_thread_);
    if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
    phase_ = Phase::Closing;
    if (delay_timer_) delay_timer_->cancel();
    to_socket(ToSocket::Close, shared_text(std::string(reason)), code);
}

// The connection is over; the host session ends, outside any host call.
void PageClient::finish() {
    WG_ON_THREAD(host_thread_);
    if (phase_ == Phase::Closed) return;
    auto self = shared_from_this();  // until the end of this call
    phase_ = Phase::Closed;
    if (delay_timer_) delay_timer_->cancel();
    pending_.release();
    // The token's idle time counts from the moment the page lost its connection.
    if (!token_.empty()) shared_->tokens.touch(token_);
    if (attached_) {
        attached_ = false;
        asio::post(host_, [self] { self->shared_->backend.detach(*self); });
    }
    link_->forget_host_peer(id_);
    shared_->clients.erase(id_);
}

std::string PageClient::describe() const {
    WG_ON_THREAD(host_thread_);
    if (user_id_.empty()) return peer_address();
    return user_id_ + "@" + peer_address();
}

}  // namespace wg::web
