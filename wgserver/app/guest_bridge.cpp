// Plugs the browser front end and the demo into the live server: their
// sessions are the server's guests, logged on to the host like telnet users.
#include "wgserver/app/guest_bridge.h"

#include "wgserver/accounts/new_account_rules.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "gavry/host/host.h"
#include "wgserver/accounts/account_ban.h"
#include "wgserver/accounts/registration.h"
#include "wgserver/app/gavelry_module.h"
#include "wgserver/host/host_core.h"
#include "wgserver/live/teleconference.h"
#include "wgserver/net/address_text.h"
#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/message_file.h"
#include "wgserver/text/utf8_text.h"
#include "wgserver/web/auction_events.h"
#include "wgserver/web/page_mail.h"
#include "wgserver/webio/protocol.h"

namespace wg::app {

using web::auction_event;
using web::auction_message;
using web::AuctionEvent;
using web::LogonCheck;
using web::room_message;
using web::RoomState;
using web::RoomTime;
using web::RoomTiming;
using web::WebClient;
using wg::sanitize_utf8;

namespace {

struct ModuleOptions {
    char prefix = '/';
    RoomTiming timing;
};

// What the page needs of the auction's options, as its message file sets
// them: the command prefix ('/' when unreadable, the host reports a bad file
// itself; ' ' when no prefix is needed) and its clock.
ModuleOptions module_options() {
    ModuleOptions options;
    std::string error;
    auto file = MessageFile::load(MODULE_MESSAGE_FILE, error);
    if (!file) return options;
    const MessageEntry* need = file->find(NEEDPFX_OPTION);
    const MessageEntry* prefix = file->find(PFXCHAR_OPTION);
    if (need && need->kind == MessageEntry::Kind::YesNo && !need->yes)
        options.prefix = ' ';
    else if (prefix && prefix->kind == MessageEntry::Kind::Character && prefix->character > 0x20 &&
             prefix->character < 0x7F)
        options.prefix = static_cast<char>(prefix->character);
    auto number = [&](int option, long low, long high, int& into) {
        const MessageEntry* entry = file->find(option);
        if (entry && entry->kind == MessageEntry::Kind::Number && entry->value >= low && entry->value <= high)
            into = static_cast<int>(entry->value);
    };
    number(CALLSEC_OPTION, 1, 300, options.timing.call_seconds);
    number(COOLDWN_OPTION, 1, HOST_NUMBER_MAX, options.timing.cooldown_ticks);
    return options;
}

}  // namespace

bool absentee_in_message_file() {
    std::string error;
    auto file = MessageFile::load(MODULE_MESSAGE_FILE, error);
    const MessageEntry* entry = file ? file->find(ABSENTEE_OPTION) : nullptr;
    return entry && entry->kind == MessageEntry::Kind::YesNo && entry->yes;
}

GuestBridge::GuestBridge(live::LiveServer& server, web::WebSettings web, demo::DemoSettings demo,
                         const std::filesystem::path& default_root)
    : server_(server), web_settings_(std::move(web)), demo_settings_(demo), users_timer_(server.io()) {
    if (web_settings_.root.empty()) web_settings_.root = default_root.string();
}

GuestBridge::~GuestBridge() = default;

bool GuestBridge::start(std::string& error) {
    const ModuleOptions options = module_options();
    prefix_ = options.prefix;
    absentee_ = server_.absentee_bids();
    room_ = RoomState(options.timing);
    web_settings_.input_rate = server_.input_rate();
    if (web_settings_.enabled) {
        web_ = std::make_unique<web::WebServer>(server_.io(), web_settings_, *this);
        bool listen_failed = false;
        if (!web_->start(error, listen_failed)) {
            web_.reset();
            // Only a port asked for is a reason to stop; the default one may be taken.
            if (!listen_failed || web_settings_.port_set) return false;
            live::console_line("wgserver", "warning: " + error + "; no web page this run (--web-port N picks another)");
            error.clear();
        }
    }
    // The pages the room's edges hold are this page's too.
    server_.set_page_opener(
        [this](std::shared_ptr<live::HostPeerLink> link, const std::string& peer, std::string& refusal) -> uint64_t {
            return web_ ? web_->open_remote(std::move(link), peer, refusal) : 0;
        });
    if (demo_settings_.enabled) {
        // The auction cools down for one call interval after start-up and
        // refuses a start meanwhile: the house's first try comes just after.
        demo_settings_.first_start = static_cast<unsigned>(options.timing.call_seconds) + 1;
        demo_ = std::make_unique<demo::DemoDirector>(server_.io(), *this, demo_settings_, prefix_);
        demo_->start();
    }
    if (web_) live::console_line("web page: " + web_->page_address());
    if (auto telnet = server_.telnet_endpoint()) {
        const std::string host = live::bracketed_host(telnet->address().to_string());
        if (web_ || demo_) live::console_line("telnet: telnet " + host + " " + std::to_string(telnet->port()));
    }
    return true;
}

void GuestBridge::stopping() {
    users_timer_.cancel();
    if (demo_) demo_->stop();
    if (web_) web_->stop("The server is shutting down. Goodbye!");
}

// --- live::GuestSessions ------------------------------------------------------

std::string GuestBridge::guest_user_id(int16_t channel) const {
    const Guest* guest = guests_.find(channel);
    return guest ? guest->user_id : std::string();
}

bool GuestBridge::guest_is_on(std::string_view user_id) const {
    bool on = false;
    guests_.each([&](int16_t, const Guest& guest) { on = on || equal_ignoring_case(guest.user_id, user_id); });
    return on;
}

void GuestBridge::guest_text(int16_t channel, std::string_view text, bool from_chat) {
    const Guest* guest = guests_.find(channel);
    if (!guest) return;
    if (guest->web) {
        if (!made_already('t', {}, text)) last_made_ = std::make_shared<const std::string>(web::text_message(text));
        guest->web->send_shared(last_made_);
        // Joins and leaves are told as chat text; the list may have changed.
        if (from_chat) users_changed();
    } else if (demo_ && !from_chat) {
        // The bidders follow the auction, not the talk.
        demo_->text(channel, text);
    }
}

bool GuestBridge::made_already(char what, std::string_view kind, std::string_view text,
                               std::span<const FormattedMessage* const> messages) {
    MadeFrom& from = last_from_;
    const auto same_serials = [&] {
        if (from.serials.size() != messages.size()) return false;
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (from.serials[i] != messages[i]->serial) return false;
        return true;
    };
    if (last_made_ && from.what == what && from.kind == kind && from.text == text && same_serials()) return true;
    last_made_.reset();
    from.what = what;
    from.kind.assign(kind);
    from.text.assign(text);
    from.serials.clear();
    for (const FormattedMessage* message : messages) from.serials.push_back(message->serial);
    return false;
}

void GuestBridge::guest_client(int16_t channel, std::string_view, std::string_view kind, std::string_view text,
                               std::span<const FormattedMessage* const> messages) {
    const Guest* guest = guests_.find(channel);
    if (!guest) return;
    if (guest->web) {
        if (!made_already('c', kind, text, messages)) {
            nlohmann::json events = nlohmann::json::array();
            for (const FormattedMessage* message : messages) {
                auto event = events_.find(message->serial);
                if (event != events_.end() && !event->second.is_null()) events.push_back(event->second);
            }
            last_made_ = std::make_shared<const std::string>(web::client_message(kind, text, events));
        }
        guest->web->send_shared(last_made_);
    } else if (demo_) {
        demo_->text(channel, text);
    }
}

void GuestBridge::guest_formatted(const FormattedMessage& message) {
    AuctionEvent made = auction_event(message);
    if (!made.problem.empty() && warned_.insert(message.number).second)
        live::console_line("web", "message " + std::to_string(message.number) + " (" + sanitize_utf8(message.name) +
                                      "): " + made.problem + "; the page shows its text alone");
    if (made.room) {
        // One module call's announcement is one line of the room's log.
        if (message.call != room_call_ && (!room_text_.empty() || !room_events_.empty())) room_told();
        room_call_ = message.call;
        room_text_ += message.text;
        if (made.event) room_events_.push_back(*made.event);
        room_told_later();
    } else if (made.event) {
        room_.learn(*made.event);
        // A lot the auctioneer names by number (the catalogue, the current lot) shows its picture.
        if (web_) web_->pictures().add_url(*made.event);
    }
    events_[message.serial] = made.event ? std::move(*made.event) : nlohmann::json();
    room_told_later();
}

void GuestBridge::guest_room_line(std::string_view from, std::string_view text) {
    room_.add_line(from.empty() ? "system" : "talk", sanitize_utf8(from), sanitize_utf8(text), now());
}

RoomTime GuestBridge::now() {
    using namespace std::chrono;
    return {duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(),
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()};
}

void GuestBridge::room_told_later() {
    if (room_posted_) return;
    room_posted_ = true;
    // Runs once the host call that formatted the messages is over.
    boost::asio::post(server_.io(), [this] { room_told(); });
}

void GuestBridge::room_told() {
    room_posted_ = false;
    events_.clear();
    last_made_.reset();
    if (room_text_.empty() && room_events_.empty()) return;
    const RoomTime at = now();
    for (const auto& event : room_events_) room_.apply(event, at);
    if (!room_text_.empty()) room_.add_line("auctioneer", "Auctioneer", sanitize_utf8(room_text_), at, room_events_);
    room_text_.clear();
    room_events_ = nlohmann::json::array();
    const auto message = std::make_shared<const std::string>(auction_message(room_snapshot(at)));
    guests_.each([&](int16_t, const Guest& guest) {
        if (guest.web) guest.web->send_state(message, web::WebClient::State::Auction);
    });
}

nlohmann::json GuestBridge::room_snapshot(RoomTime at) {
    nlohmann::json state = room_.snapshot(at);
    if (web_ && state.contains("lot")) web_->pictures().add_url(state["lot"]);
    return state;
}

std::chrono::milliseconds GuestBridge::cooldown_left() const {
    return std::chrono::milliseconds(room_.cooldown_left_ms(now()));
}

void GuestBridge::guest_left_chat(int16_t channel) {
    const Guest* guest = guests_.find(channel);
    if (!guest) return;
    // The page is the auction room: whoever leaves the teleconference comes back.
    if (guest->web)
        guest->web->send_message(web::text_message("You left the teleconference; back to the auction room.\r"));
    into_auction_room(channel);
}

void GuestBridge::remove_guest(int16_t channel, std::string_view why) {
    const Guest* guest = guests_.find(channel);
    if (!guest) return;
    WebClient* web = guest->web;
    const std::string user_id = guest->user_id;
    if (web) {
        web->end_session(why);
        // The page would come straight back with its token otherwise.
        end_page_sessions(user_id);
    }
    // Still a guest while the room is told who left.
    server_.guests().log_off(channel);
    guests_.erase(channel);
    if (!web && demo_) demo_->session_ended(channel);
    users_changed();
}

std::size_t GuestBridge::end_page_sessions(std::string_view user_id) { return web_ ? web_->end_tokens_of(user_id) : 0; }

void GuestBridge::guest_rights(int16_t channel, uint32_t flags) {
    const Guest* guest = guests_.find(channel);
    if (guest && guest->web) guest->web->rights_changed((flags & (HOST_FLAG_OPERATOR | HOST_FLAG_SYSOP)) != 0);
}

// --- web::WebBackend ------------------------------------------------------------

std::chrono::milliseconds GuestBridge::logon_delay(std::string_view user, std::string_view address) {
    return server_.throttle().delay(user, address);
}

void GuestBridge::check_password(std::string_view user, SharedSecret password, std::string_view address,
                                 std::function<void(const LogonCheck&)> done) {
    const Account* account = server_.accounts().find(user);
    std::string stored = account ? account->password_hash : std::string();
    // The bridge lives as long as the event loop runs, and so past any result.
    server_.check_password_async(
        std::move(stored), std::move(password),
        [this, user = std::string(user), address = std::string(address), done = std::move(done)](bool matches) {
            // Counted even when the page is gone: hanging up early must not escape the throttle.
            if (!matches) {
                server_.throttle().failed(user, address);
                // What was typed as the user id goes to the console, cut to a sane length.
                live::console_line("failed web log-on as \"" + user.substr(0, 64) + "\" from " + address);
                LogonCheck check;
                check.refusal = "Wrong user id or password.";
                done(check);
                return;
            }
            server_.throttle().succeeded(user, address);
            done(check_account(user));
        });
}

void GuestBridge::register_account(std::string_view user, SharedSecret password, std::string_view address,
                                   std::function<void(const LogonCheck&)> done) {
    auto refuse = [&done](const RegistrationRefusal& refusal) {
        LogonCheck check;
        check.refusal = refusal.text;
        done(check);
    };
    RegistrationRefusal refusal = server_.registration().refuse_user_id(user, address);
    // A bad id and a bad password are named together: one try fixes both.
    RegistrationRefusal weak = Registration::refuse_password(*password);
    if (!refusal)
        refusal = weak;
    else if (weak &&
             (refusal.why == RegistrationRefusal::Why::UserId || refusal.why == RegistrationRefusal::Why::Taken))
        refusal.text += " " + weak.text;
    if (refusal) {
        if (refusal.why == RegistrationRefusal::Why::TooMany)
            live::console_line("registration refused from " + std::string(address) + " (web): " + refusal.text);
        refuse(refusal);
        return;
    }
    // The bridge lives as long as the event loop runs, and so past any result.
    server_.hash_password_async(std::move(password), [this, user = std::string(user), address = std::string(address),
                                                      done = std::move(done)](std::string hash, std::string error) {
        // Checked again: taken in between, by telnet or another page.
        RegistrationRefusal refusal = server_.registration().create(user, hash, address, error);
        if (refusal) {
            if (refusal.why == RegistrationRefusal::Why::Failed)
                live::console_line("registering \"" + user + "\": " + error);
            LogonCheck check;
            check.refusal = refusal.text;
            done(check);
            return;
        }
        live::console_line("registered new user \"" + user + "\" from " + address + " (web)");
        done(check_account(user));
    });
}

void GuestBridge::check_account_fresh(std::string_view user_id, std::function<void(const LogonCheck&)> done) {
    // The bridge lives as long as the event loop runs, and so past the look.
    server_.accounts().look_then(
        [this, user = std::string(user_id), done = std::move(done)] { done(check_account(user)); });
}

LogonCheck GuestBridge::check_account(std::string_view user_id) {
    LogonCheck check;
    const Account* account = server_.accounts().find(user_id);
    if (!account || account->is_locked()) {
        check.refusal = "This account cannot log on.";
        return check;
    }
    if (user_id_needs_rename(account->user_id)) {
        live::console_line("refused web log-on of \"" + account->user_id +
                           "\": the user id must be renamed first (wgserver user rename)");
        check.refusal = "This user id cannot log on until an operator renames it; please ask the operator.";
        return check;
    }
    if (account->must_change_password) {
        check.refusal = "This account must choose a new password first: log on once by telnet to set it.";
        return check;
    }
    if (std::optional<std::string> banned = ban_refusal(*account, std::chrono::system_clock::now())) {
        live::console_line("refused web log-on of banned \"" + account->user_id + "\"");
        check.refusal = *banned;
        return check;
    }
    check.ok = true;
    check.user_id = account->user_id;
    check.flags = account->session_flags();
    check.table_access = account->table_access;
    return check;
}

bool GuestBridge::attach(WebClient& client, const LogonCheck& account, std::string& refusal) {
    // A second tab or a reconnect takes over the user's older browser session.
    guests_.each([&](int16_t channel, const Guest& guest) {
        if (!guest.web || guest.web == &client || !equal_ignoring_case(guest.user_id, account.user_id)) return;
        guest.web->end_session("You logged on again elsewhere.");
        // Still a guest while the room is told who left.
        server_.guests().log_off(channel);
        guests_.erase(channel);
    });
    if (server_.user_is_on(account.user_id)) {
        refusal = "You are logged on already (by telnet).";
        return false;
    }
    SessionOptions options;
    options.flags = account.flags | HOST_FLAG_CLIENT;
    options.access = account.table_access;
    // The room as it is, ahead of what the log-on itself says.
    client.send_message(room_message(room_snapshot(now()), room_.lines()));
    auto channel = log_on_guest(account.user_id, options, &client);
    if (!channel) {
        refusal = "Every channel is taken; please try again later.";
        return false;
    }
    // The unread count shows in the header from the start.
    client.send_message(web::mail_list_message(server_.mailbox(), account.user_id));
    live::console_line("web log-on: " + account.user_id + "@" + client.peer_address() + " at channel " +
                       std::to_string(*channel));
    send_users(true);
    return true;
}

void GuestBridge::end_telnet_session(std::string_view user_id) {
    server_.guests().end_telnet_sessions(user_id, "You logged on again on the page; this connection closes.");
}

void GuestBridge::say(WebClient& client, std::string_view line) {
    if (auto channel = channel_of(client)) server_.guests().client_message(*channel, "sau:talk", line);
}

void GuestBridge::mail(WebClient& client, const web::MailRequest& request) {
    // Only a user in the room has a mailbox here, and only their own.
    if (!channel_of(client)) return;
    for (std::string& message : web::answer_mail(server_.mailbox(), client.user_id(), request, std::time(nullptr)))
        client.send_message(std::move(message));
}

void GuestBridge::guest_mail(std::string_view user_id, std::string_view subject) {
    guests_.each([&](int16_t, const Guest& guest) {
        if (!guest.web || !equal_ignoring_case(guest.user_id, user_id)) return;
        guest.web->send_message(web::mail_list_message(server_.mailbox(), guest.user_id));
        guest.web->send_message(web::mail_arrived_message(subject));
    });
}

void GuestBridge::detach(WebClient& client) {
    auto channel = channel_of(client);
    if (!channel) return;
    live::console_line("web log-off: " + client.user_id() + "@" + client.peer_address());
    // Still a guest while the room is told who left.
    server_.guests().log_off(*channel);
    guests_.erase(*channel);
    users_changed();
}

// --- demo::DemoHost -----------------------------------------------------------

std::optional<int16_t> GuestBridge::demo_log_on(std::string_view user_id, uint32_t flags) {
    if (server_.user_is_on(user_id)) return std::nullopt;
    SessionOptions options;
    options.flags = flags;
    return log_on_guest(user_id, options, nullptr);
}

void GuestBridge::demo_type(int16_t channel, std::string_view line) {
    if (guests_.find(channel)) server_.guests().type(channel, line);
}

// --- The room -----------------------------------------------------------------

std::optional<int16_t> GuestBridge::log_on_guest(std::string_view user_id, const SessionOptions& options,
                                                 WebClient* web) {
    auto channel = server_.guests().free_channel();
    if (!channel) return std::nullopt;
    // Known before the log-on runs: what the host says at log-on is theirs.
    guests_.add(*channel, Guest{std::string(user_id), web});
    server_.guests().log_on(*channel, user_id, options, web ? "page" : "demo", web ? web->peer_address() : "-");
    into_auction_room(*channel);
    return channel;
}

void GuestBridge::into_auction_room(int16_t channel) {
    // Straight in: the page's user never chose "main" and is told nothing of it.
    server_.guests().enter_chat(channel);
    users_changed();
}

std::optional<int16_t> GuestBridge::channel_of(const WebClient& client) const { return guests_.channel_of(client); }

std::vector<std::string> GuestBridge::room_users() const {
    std::vector<std::string> users = server_.guests().users_placed_at(TELECONFERENCE_MODULE, live::AUCTION_SUBSTATE);
    std::sort(users.begin(), users.end(), less_ignoring_case);
    return users;
}

void GuestBridge::users_changed() {
    // Sessions move between rooms once the host call that moved them is
    // over, so the list is read a moment later.
    if (users_posted_) return;
    users_posted_ = true;
    users_timer_.expires_after(std::chrono::milliseconds(50));
    users_timer_.async_wait([this](const boost::system::error_code& ec) {
        users_posted_ = false;
        if (!ec) send_users(false);
    });
}

void GuestBridge::send_users(bool force) {
    std::vector<std::string> users = room_users();
    if (!force && users == last_users_) return;
    last_users_ = users;
    const auto message = std::make_shared<const std::string>(web::users_message(users));
    guests_.each([&](int16_t, const Guest& guest) {
        if (guest.web) guest.web->send_state(message, web::WebClient::State::Users);
    });
}

}  // namespace wg::app
