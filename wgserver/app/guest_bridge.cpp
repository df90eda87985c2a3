// Plugs the browser front end and the demo into the live server: their
// sessions are the server's guests, logged on to the host like telnet users.
#include "wgserver/app/guest_bridge.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "gavry/host/host.h"
#include "wgserver/accounts/account_ban.h"
#include "wgserver/accounts/registration.h"
#include "wgserver/app/gavelry_module.h"
#include "wgserver/host/host_core.h"
#include "wgserver/live/console.h"
#include "wgserver/live/teleconference.h"
#include "wgserver/text/message_file.h"
#include "wgserver/web/protocol.h"

namespace wg::app {

using web::LogonCheck;
using web::WebClient;

namespace {

// Flags a browser session never takes from its account: the host's own mark.
constexpr uint32_t ACCOUNT_FLAG_MASK = ~(HOST_FLAG_CLIENT | HOST_FLAG_HIDDEN);

bool same_user(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return low(x) == low(y);
    });
}

bool locked(const Account& account) {
    return account.password_hash.empty() || account.password_hash.front() == '!' ||
           account.password_hash.front() == '*';
}

// The auction's command prefix as its message file sets it; '/' when unreadable
// (the host reports a bad file itself), ' ' when no prefix is needed.
char module_prefix() {
    std::string error;
    auto file = MessageFile::load(MODULE_MESSAGE_FILE, error);
    if (!file) return '/';
    const MessageEntry* need = file->find(NEEDPFX_OPTION);
    if (need && need->kind == MessageEntry::Kind::YesNo && !need->yes) return ' ';
    const MessageEntry* prefix = file->find(PFXCHAR_OPTION);
    if (prefix && prefix->kind == MessageEntry::Kind::Character && prefix->character > 0x20 &&
        prefix->character < 0x7F)
        return static_cast<char>(prefix->character);
    return '/';
}

}  // namespace

GuestBridge::GuestBridge(live::LiveServer& server, web::WebSettings web, demo::DemoSettings demo,
                         const std::filesystem::path& default_root)
    : server_(server),
      web_settings_(std::move(web)),
      demo_settings_(demo),
      users_timer_(server.io()) {
    if (web_settings_.root.empty()) web_settings_.root = default_root.string();
}

GuestBridge::~GuestBridge() = default;

bool GuestBridge::start(std::string& error) {
    prefix_ = module_prefix();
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
    if (demo_settings_.enabled) {
        demo_ = std::make_unique<demo::DemoDirector>(server_.io(), *this, demo_settings_, prefix_);
        demo_->start();
    }
    if (web_) live::console_line("web page: " + web_->page_address());
    if (auto telnet = server_.telnet_endpoint()) {
        std::string host = telnet->address().to_string();
        if (telnet->address().is_v6()) host = "[" + host + "]";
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
    auto it = guests_.find(channel);
    return it == guests_.end() ? std::string() : it->second.user_id;
}

bool GuestBridge::guest_is_on(std::string_view user_id) const {
    for (const auto& [channel, guest] : guests_)
        if (same_user(guest.user_id, user_id)) return true;
    return false;
}

void GuestBridge::guest_text(int16_t channel, std::string_view text, bool from_chat) {
    auto it = guests_.find(channel);
    if (it == guests_.end()) return;
    if (it->second.web) {
        it->second.web->send_message(web::text_message(text));
        // Joins and leaves are told as chat text; the list may have changed.
        if (from_chat) users_changed();
    } else if (demo_ && !from_chat) {
        // The bidders follow the auction, not the talk.
        demo_->text(channel, text);
    }
}

void GuestBridge::guest_client(int16_t channel, std::string_view, std::string_view kind, std::string_view text) {
    auto it = guests_.find(channel);
    if (it == guests_.end()) return;
    if (it->second.web)
        it->second.web->send_message(web::client_message(kind, text));
    else if (demo_)
        demo_->text(channel, text);
}

void GuestBridge::guest_left_chat(int16_t channel) {
    auto it = guests_.find(channel);
    if (it == guests_.end()) return;
    // The page is the auction room: whoever leaves the teleconference comes back.
    if (it->second.web)
        it->second.web->send_message(web::text_message("You left the teleconference; back to the auction room.\r"));
    into_auction_room(channel);
}

void GuestBridge::remove_guest(int16_t channel, std::string_view why) {
    auto it = guests_.find(channel);
    if (it == guests_.end()) return;
    WebClient* web = it->second.web;
    const std::string user_id = it->second.user_id;
    guests_.erase(it);
    if (web) {
        web->end_session(why);
        // The page would come straight back with its token otherwise.
        end_page_sessions(user_id);
    }
    server_.guest_log_off(channel);
    users_changed();
}

std::size_t GuestBridge::end_page_sessions(std::string_view user_id) {
    return web_ ? web_->end_tokens_of(user_id) : 0;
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
    if (!refusal) refusal = Registration::refuse_password(*password);
    if (refusal) {
        if (refusal.why == RegistrationRefusal::Why::too_many)
            live::console_line("registration refused from " + std::string(address) + " (web): " + refusal.text);
        refuse(refusal);
        return;
    }
    // The bridge lives as long as the event loop runs, and so past any result.
    server_.hash_password_async(
        std::move(password), [this, user = std::string(user), address = std::string(address),
                              done = std::move(done)](std::string hash, std::string error) {
            // Checked again: taken in between, by telnet or another page.
            RegistrationRefusal refusal = server_.registration().create(user, hash, address, error);
            if (refusal) {
                if (refusal.why == RegistrationRefusal::Why::failed)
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

LogonCheck GuestBridge::check_account(std::string_view user_id) {
    LogonCheck check;
    const Account* account = server_.accounts().find(user_id);
    if (!account || locked(*account)) {
        check.refusal = "This account cannot log on.";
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
    check.flags = account->flags & ACCOUNT_FLAG_MASK;
    check.table_access = account->table_access;
    return check;
}

bool GuestBridge::attach(WebClient& client, const LogonCheck& account, std::string& refusal) {
    // A second tab or a reconnect takes over the user's older browser session.
    for (auto it = guests_.begin(); it != guests_.end();) {
        auto next = std::next(it);
        if (it->second.web && it->second.web != &client && same_user(it->second.user_id, account.user_id)) {
            WebClient* older = it->second.web;
            int16_t channel = it->first;
            guests_.erase(it);
            older->end_session("You logged on again elsewhere.");
            server_.guest_log_off(channel);
        }
        it = next;
    }
    if (server_.user_is_on(account.user_id)) {
        refusal = "You are logged on already (by telnet).";
        return false;
    }
    SessionOptions options;
    options.flags = account.flags | HOST_FLAG_CLIENT;
    options.access = account.table_access;
    auto channel = log_on_guest(account.user_id, options, &client);
    if (!channel) {
        refusal = "Every channel is taken; please try again later.";
        return false;
    }
    live::console_line("web log-on: " + account.user_id + "@" + client.peer_address() + " at channel " +
                       std::to_string(*channel));
    send_users(true);
    return true;
}

void GuestBridge::say(WebClient& client, std::string_view line) {
    if (auto channel = channel_of(client)) server_.guest_client_message(*channel, "sau:talk", line);
}

void GuestBridge::detach(WebClient& client) {
    auto channel = channel_of(client);
    if (!channel) return;
    live::console_line("web log-off: " + client.user_id() + "@" + client.peer_address());
    guests_.erase(*channel);
    server_.guest_log_off(*channel);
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
    if (guests_.count(channel)) server_.guest_type(channel, line);
}

// --- The room -----------------------------------------------------------------

std::optional<int16_t> GuestBridge::log_on_guest(std::string_view user_id, const SessionOptions& options,
                                                 WebClient* web) {
    auto channel = server_.free_channel();
    if (!channel) return std::nullopt;
    // Known before the log-on runs: what the host says at log-on is theirs.
    guests_[*channel] = Guest{std::string(user_id), web};
    server_.guest_log_on(*channel, user_id, options, web ? "page" : "demo", web ? web->peer_address() : "-");
    into_auction_room(*channel);
    return channel;
}

void GuestBridge::into_auction_room(int16_t channel) {
    server_.guest_enter_chat(channel);
    // Through the teleconference's own command, as a user would go there.
    server_.guest_type(channel, "/join auction");
    users_changed();
}

std::optional<int16_t> GuestBridge::channel_of(const WebClient& client) const {
    for (const auto& [channel, guest] : guests_)
        if (guest.web == &client) return channel;
    return std::nullopt;
}

std::vector<std::string> GuestBridge::room_users() const {
    std::vector<std::string> users = server_.users_placed_at(TELECONFERENCE_MODULE, live::AUCTION_SUBSTATE);
    std::sort(users.begin(), users.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    });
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
    const std::string message = web::users_message(users);
    for (const auto& [channel, guest] : guests_)
        if (guest.web) guest.web->send_message(message);
}

}  // namespace wg::app
