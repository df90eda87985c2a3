// Live mode: the host on the real clock, serving telnet users from one event-loop thread.
#include "wgserver/live/live_server.h"

#include <algorithm>
#include <csignal>

#include <boost/asio/post.hpp>

#include "wgserver/accounts/password_hash.h"
#include "wgserver/net/address_text.h"
#include "wgserver/net/console.h"
#include "wgserver/net/listen.h"
#include "wgserver/live/network_text.h"
#include "wgserver/net/telnet_connection.h"
#include "wgserver/net/turn.h"
#include "wgserver/live/typing_hints.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/terminal_safe.h"

namespace wg::live {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string endpoint_text(const tcp::endpoint& ep) {
    return bracketed_host(ep.address().to_string()) + ":" + std::to_string(ep.port());
}

// Mail that could not be delivered waits in the data directory, and is
// tried again this often.
constexpr const char* MAIL_QUEUE_DIRECTORY = "mail-queue";

// Jobs the password workers may hold per thread before the server stops
// accepting: about half a second of yescrypt work queued, enough to keep
// every worker busy while the next connections reach their password.
constexpr std::size_t HASH_JOBS_PER_THREAD = 16;

}  // namespace

LiveServer::LiveServer(const LiveSettings& settings, fs::path dir, AccountStore accounts)
    : settings_(settings),
      dir_(std::move(dir)),
      mail_root_(dir_ / "mail"),
      password_workers_(settings_.hash_threads, settings_.hash_threads * HASH_JOBS_PER_THREAD,
                        [this](std::function<void()> message) { asio::post(io_, std::move(message)); }),
      journal_retry_timer_(io_),
      host_timer_(io_),
      // SIGHUP too: a terminal closed under the server, or a supervisor's
      // hang-up, ends it as cleanly as SIGTERM.
      signals_(io_, SIGINT, SIGTERM, SIGHUP),
      telnet_acceptor_(io_),
      telnet_backoff_(io_, "telnet"),
      accounts_(std::move(accounts)),
      registration_(accounts_, throttle_,
                    Registration::Settings{settings_.allow_registration, settings_.registrations_per_hour}),
      pending_(settings_.max_pending_per_address),
      chat_(*this, settings_.max_channels_per_user),
      operator_commands_(*this),
      mail_domain_(settings_.mail_domain.empty() ? local_mail_domain() : settings_.mail_domain),
      mail_queue_(dir_ / MAIL_QUEUE_DIRECTORY, mail_root_, mail_domain_),
      mailbox_(mail_root_, mail_domain_,
               [this](std::string_view user_id) -> std::optional<std::string> {
                   // The account watch keeps the store up to date with the file.
                   const Account* account = accounts_.find(user_id);
                   return account ? std::optional<std::string>(account->user_id) : std::nullopt;
               },
               [this](const OutgoingMail& mail, std::string_view body, std::time_t when, std::string& error) {
                   return deliver_mail(mail, body, when, error);
               }),
      mail_retry_timer_(io_),
      account_watch_(io_, accounts_, *this) {
    chat_.set_commands(&operator_commands_);
}

LiveServer::~LiveServer() { password_workers_.stop(); }

void LiveServer::after_host_call(std::function<void()> action) {
    if (in_host_call_)
        after_call_.push_back(std::move(action));
    else
        action();
}

int LiveServer::run(const fs::path& module_path) {
    HostConfig config;
    config.channels = static_cast<int16_t>(settings_.max_connections);
    config.mail_domain = mail_domain_;
    config.given_options = settings_.module_options;
    recorder_ = std::make_unique<journal::Recorder>(*this, &clock_, clock_.ticks_per_second());
    recorder_->sync = settings_.journal_sync;
    recorder_->set_mail_sender(
        [this](const OutgoingMail& mail, std::string_view body, std::time_t when, const std::string& unique) {
            std::string error;
            deliver_mail(mail, body, when, error, unique);
        });
    config.deliver = recorder_->deliverer();
    // Mail a crash left behind, before anyone can be told of it.
    DeliveryReport recovered = recover_unfinished_mail(mail_root_);
    for (const std::string& line : recovered.lines) console_line("mail: " + line);
    mail_queue_.load(recovered);
    retry_mail();
    host_ = std::make_unique<Host>(config, recorder_->frontend(), recorder_->clock());
    recorder_->attach(*host_, module_path);
    by_channel_.assign(static_cast<std::size_t>(config.channels), nullptr);
    guest_channel_.assign(static_cast<std::size_t>(config.channels), false);
    on_since_.assign(static_cast<std::size_t>(config.channels), OnSince{});
    host_->set_exit_cleanup([this] {
        for (auto& [id, session] : sessions_) session->connection().last_words("\r\nThe server has stopped.\r\n");
        // The process ends without unwinding: what waits for the user file is written first.
        accounts_.finish_writes();
        std::string ignored;
        recorder_->commit(ignored);
    });
    if (!start_host()) return 2;
    if (settings_.io_threads > 0) {
        io_threads_ = std::make_unique<IoThreads>(settings_.io_threads);
        for (std::size_t i = 0; i < io_threads_->size(); ++i)
            links_.push_back(std::make_unique<ThreadLink>(io_, io_threads_->context(i)));
    }

    if (!settings_.listen_address_set) settings_.listen_address = "127.0.0.1";
    boost::system::error_code ec;
    std::string error_text;
    auto address = asio::ip::make_address(settings_.listen_address, ec);
    if (ec) {
        console_line("--listen: \"" + settings_.listen_address + "\" is not an IP address");
        return 2;
    }
    tcp::endpoint endpoint(address, settings_.telnet_port);
    listen_on(telnet_acceptor_, endpoint, ec);
    if (ec) {
        console_line("cannot listen on " + endpoint_text(endpoint) + " (telnet): " + ec.message());
        return 2;
    }
    tcp::endpoint bound = telnet_acceptor_.local_endpoint(ec);
    console_line("listening on " + endpoint_text(bound) + " (telnet)");
    if (!address.is_loopback())
        console_line("warning: telnet carries user ids, passwords and everything else in clear text; "
                     "anyone on the network path can read them");
    accept_telnet();
    if (guests_ && !guests_->start(error_text)) {
        console_line("wgserver: " + error_text);
        return 2;
    }

    signals_.async_wait([this](const boost::system::error_code& error, int signal_number) {
        if (!error)
            shutdown(std::string("on ") + (signal_number == SIGINT    ? "SIGINT"
                                           : signal_number == SIGHUP ? "SIGHUP"
                                                                     : "SIGTERM"));
    });
    account_watch_.start([this](std::function<void()> done) { asio::post(io_, std::move(done)); });
    descriptor_watch_.start();
    arm_host_timer();
    io_.run();
    // Checks still queued are dropped; their results would find the loop gone.
    password_workers_.stop();
    // Every connection has closed (the loop stops when the last one has).
    if (io_threads_) io_threads_->stop_and_join();
    console_line("stopped");
    return 0;
}

void LiveServer::accept_telnet() {
    // With I/O threads, each new connection goes to the next of them, its socket made on that thread's loop.
    ThreadLink* link = links_.empty() ? nullptr : links_[next_link_++ % links_.size()].get();
    asio::io_context& loop = link ? link->io() : io_;
    telnet_acceptor_.async_accept(loop, [this, link, &loop](const boost::system::error_code& ec, tcp::socket socket) {
        if (stopping_) return;
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            // Out of descriptors: the waiting connections are turned away through
            // the reserve descriptor, so that the listen queue does not wake the
            // loop at once again.
            if (DescriptorReserve::out_of_descriptors(ec.value()))
                descriptor_reserve_.turn_away(telnet_acceptor_.native_handle());
            telnet_backoff_.failed(ec, [this] {
                if (!stopping_) accept_telnet();
            });
            return;
        }
        telnet_backoff_.succeeded();
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto peer = socket.remote_endpoint(ignored);
        ConnectionLimits limits;
        limits.max_queue = settings_.max_queue;
        limits.line_capacity = HOST_INPUT_SIZE - 1;
        limits.idle_timeout = settings_.idle_timeout;
        auto connection =
            std::make_shared<TelnetConnection>(loop, std::move(socket), limits, peer.address().to_string());
        connection->set_link(link);
        accept_connection(std::move(connection));
        // While the password workers are behind, a burst of log-ons waits in
        // the listen queue, not in the server's memory.
        password_workers_.when_room([this] {
            if (!stopping_) accept_telnet();
        });
    });
}

void LiveServer::accept_connection(std::shared_ptr<Connection> connection) {
    const std::string& address = connection->peer_address();
    const char* refusal = nullptr;
    PendingLogons::Slot pending;
    if (stopping_)
        refusal = "The server is shutting down.";
    else if (sessions_.size() >= settings_.max_connections)
        refusal = "Too many connections; please try again later.";
    else if (per_address_[address] >= settings_.max_per_address)
        refusal = "Too many connections from your address; please try again later.";
    else if (!(pending = pending_.take(address)))
        refusal = "Too many connections from your address are still logging on; please try again later.";
    if (refusal) {
        // Said without waiting and closed at once: a flood of refused
        // connections must not hold descriptors.
        connection->last_words(std::string(refusal) + "\r\n");
        connection->abort(std::string("refused: ") + refusal);
        if (per_address_[address] == 0) per_address_.erase(address);
        return;
    }
    ++per_address_[address];
    auto session = std::make_shared<UserSession>(*this, connection);
    session->hold_logon_slot(std::move(pending));
    sessions_[connection->id()] = session;
    connection->start();
    session->start();
}

void LiveServer::forget(uint64_t connection_id) {
    // Posted: the session is still on the call stack when its connection reports the close.
    asio::post(io_, [this, connection_id] {
        auto it = sessions_.find(connection_id);
        if (it == sessions_.end()) return;
        const std::string address = it->second->connection().peer_address();
        sessions_.erase(it);
        if (auto count = per_address_.find(address); count != per_address_.end() && --count->second == 0)
            per_address_.erase(count);
        if (stopping_ && sessions_.empty()) io_.stop();
    });
}

UserSession* LiveServer::session_at(int16_t channel) const {
    if (channel < 0 || static_cast<std::size_t>(channel) >= by_channel_.size()) return nullptr;
    return by_channel_[static_cast<std::size_t>(channel)];
}

void LiveServer::arm_host_timer() {
    if (!host_ || host_->stopped() || journal_paused_) {
        host_timer_.cancel();
        host_timer_due_.reset();
        return;
    }
    std::optional<int64_t> due = host_->next_timer_due();
    if (due == host_timer_due_) return;
    host_timer_due_ = due;
    if (!due) {
        host_timer_.cancel();
        return;
    }
    // One real timer, armed for the earliest host timer; the host runs every
    // timer due by then and the timer is armed again for the next.
    host_timer_.expires_at(clock_.at(*due));
    host_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        host_timer_due_.reset();
        host_call([this] { recorder_->record(journal::timers_entry()); });
        auction_attended();
    });
}

// The auction's clock runs only while an auction is open or cools down, and
// then ticks at least every few minutes: each tick counts as input for every
// telnet user in its room, who is following it, as a page open in a browser
// (the auction room itself) is never idle. Told at most every quarter of the
// idle timeout (15 seconds at most), so that a busy clock costs little.
void LiveServer::auction_attended() {
    if (settings_.idle_timeout == 0) return;
    const auto now = std::chrono::steady_clock::now();
    const auto every =
        std::clamp(std::chrono::seconds(settings_.idle_timeout / 4), std::chrono::seconds(1), std::chrono::seconds(15));
    if (now - attended_at_ < every) return;
    attended_at_ = now;
    for (std::size_t channel = 0; channel < by_channel_.size(); ++channel) {
        UserSession* session = by_channel_[channel];
        if (session && chat_.channel_name(static_cast<int16_t>(channel)) == "auction") session->connection().attended();
    }
}

void LiveServer::shutdown(const std::string& why) {
    if (stopping_) return;
    stopping_ = true;
    console_line("stopping " + why);
    host_call([this] { recorder_->record(journal::stop_entry()); });
    if (guests_) guests_->stopping();
    account_watch_.stop();
    descriptor_watch_.stop();
    boost::system::error_code ignored;
    telnet_acceptor_.close(ignored);
    telnet_backoff_.cancel();
    host_timer_.cancel();
    mail_retry_timer_.cancel();
    auto goodbye = std::make_shared<const std::string>("\r\nThe server is shutting down. Goodbye!\r\n");
    for (auto& [id, session] : sessions_) {
        session->connection().send(goodbye);
        session->connection().close_after_output("");
    }
    if (sessions_.empty())
        io_.stop();
    else
        draining_.emplace(io_.get_executor());
}

// --- Frontend ---------------------------------------------------------------

void LiveServer::text(int16_t channel, std::string_view text) {
    UserSession* session = session_at(channel);
    if (!session) {
        if (is_guest(channel)) guests_->guest_text(channel, text, false);
        return;
    }
    if (!last_network_text_ || text != last_text_) {
        last_text_.assign(text);
        last_network_text_ = std::make_shared<const std::string>(to_network_text(terminal_safe(text)));
    }
    session->connection().send(last_network_text_);
}

// Telnet sessions are text sessions; client/server messages are for guests.
void LiveServer::client(int16_t channel, std::string_view app, std::string_view kind, std::string_view,
                        std::string_view text) {
    if (is_guest(channel)) guests_->guest_client(channel, app, kind, text, {});
}

void LiveServer::formatted(const FormattedMessage& message) {
    if (guests_) guests_->guest_formatted(message);
}

void LiveServer::client_carrying(int16_t channel, std::string_view app, std::string_view kind, std::string_view,
                                 std::string_view text, std::span<const FormattedMessage* const> messages) {
    if (is_guest(channel)) guests_->guest_client(channel, app, kind, text, messages);
}

void LiveServer::client_reply(int16_t) {}

// A talk message that the auction did not take is said in the teleconference.
void LiveServer::csapp(std::string_view, int16_t channel, std::string_view kind, std::string_view text) {
    if (equal_ignoring_case(kind, "sau:talk") || equal_ignoring_case(kind, "sau:sndtalk")) chat_.line(channel, text, text);
}

void LiveServer::chat(int16_t channel, std::string_view typed, std::string_view line) {
    chat_.line(channel, typed, line);
}

void LiveServer::console(std::string_view title, std::string_view text) { console_line(title, text); }

void LiveServer::mail(std::string_view winner, std::string_view, std::string_view subject, std::string_view) {
    console_line("mail for \"" + std::string(winner) + "\": " + std::string(subject));
}

Delivery LiveServer::deliver_mail(const OutgoingMail& mail, std::string_view body, std::time_t when, std::string& error,
                                  const std::string& unique) {
    const Delivery result = mail_queue_.deliver(mail, body, when, error, unique);
    switch (result) {
    case Delivery::delivered:
        tell_new_mail(mail.to, mail.subject);
        break;
    case Delivery::queued:
        console_line("mail for \"" + mail.to + "\" queued, to be tried again every " +
                     std::to_string(settings_.mail_retry_seconds) + " s: " + error);
        break;
    case Delivery::failed:
        console_line("mail for \"" + mail.to + "\" not delivered: " + error);
        break;
    }
    return result;
}

void LiveServer::tell_new_mail(const std::string& recipient, const std::string& subject) {
    // Told once the call is over, after what the call sends to the room.
    after_host_call([this, recipient, subject] {
        const std::string notice = "*** You have new mail: " + subject + ". The menu's Mail shows it.";
        // The page has no menu: its Mail button, at the top, shows the mail.
        const std::string page_notice = "*** You have new mail: " + subject + ". The Mail button at the top shows it.";
        for (std::size_t i = 0; i < by_channel_.size(); ++i) {
            const auto channel = static_cast<int16_t>(i);
            if (UserSession* session = by_channel_[i]) {
                if (equal_ignoring_case(session->user_id(), recipient)) session->send(notice + "\r\n");
            } else if (is_guest(channel) && equal_ignoring_case(guests_->guest_user_id(channel), recipient)) {
                guests_->guest_text(channel, page_notice + "\r", false);
            }
        }
        // The page's mailbox and unread count follow.
        if (guests_) guests_->guest_mail(recipient, subject);
    });
}

void LiveServer::retry_mail() {
    if (mail_queue_.size() > 0) {
        DeliveryReport report = mail_queue_.retry();
        for (const std::string& line : report.lines) console_line("mail: " + line);
        for (const auto& [recipient, subject] : report.delivered) tell_new_mail(recipient, subject);
    }
    mail_retry_timer_.expires_after(std::chrono::seconds(settings_.mail_retry_seconds));
    mail_retry_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec && !stopping_) retry_mail();
    });
}

void LiveServer::fatal(std::string_view text) {
    console_line("fatal", text);
    // The last lines an operator reads: who stopped the server, and where to look.
    console_line("the module " + host_->module_display_name() +
                 " stopped the server; `wgserver check --dir " + dir_.string() +
                 "` names the file and line at fault (run it before AUCTION RELOAD, too)");
}

void LiveServer::menu(int16_t channel, std::string_view line) {
    if (UserSession* session = session_at(channel)) session->menu_line(line);
}

// --- SessionServer ----------------------------------------------------------

bool LiveServer::user_is_on(std::string_view user_id) const {
    for (const UserSession* session : by_channel_)
        if (session && equal_ignoring_case(session->user_id(), user_id)) return true;
    return guests_ && guests_->guest_is_on(user_id);
}

bool LiveServer::can_take_over(std::string_view user_id) const {
    for (const UserSession* session : by_channel_)
        if (session && equal_ignoring_case(session->user_id(), user_id)) return true;
    return false;
}

std::optional<TakeOver> LiveServer::take_over(UserSession& fresh) {
    UserSession* old = nullptr;
    for (UserSession* session : by_channel_)
        if (session && session != &fresh && equal_ignoring_case(session->user_id(), fresh.user_id())) old = session;
    if (!old || !old->channel()) return std::nullopt;
    TakeOver taken;
    taken.channel = *old->channel();
    taken.in_teleconference = old->in_teleconference();
    taken.room = chat_.channel_name(taken.channel);
    console_line("log-on: " + fresh.user_id() + "@" + fresh.connection().peer_address() + " takes over channel " +
                 std::to_string(taken.channel) + " from " + old->connection().describe());
    old->send("\r\nYou logged on again elsewhere.\r\n");
    old->handed_over();
    old->connection().close_after_output("");
    by_channel_[static_cast<std::size_t>(taken.channel)] = &fresh;
    return taken;
}

std::optional<int16_t> LiveServer::free_channel() const {
    for (std::size_t i = 0; i < by_channel_.size(); ++i) {
        const auto channel = static_cast<int16_t>(i);
        if (!by_channel_[i] && !guest_channel_[i] && !host_->sessions().active(channel)) return channel;
    }
    return std::nullopt;
}

std::optional<int16_t> LiveServer::log_on(UserSession& session, const Account& account) {
    if (stopping_) return std::nullopt;
    std::optional<int16_t> channel = free_channel();
    if (!channel) return std::nullopt;
    by_channel_[static_cast<std::size_t>(*channel)] = &session;
    logged_on_at(*channel, "telnet", session.connection().peer_address());
    SessionOptions options;
    options.flags = account.session_flags();
    options.access = account.table_access;
    const std::string user_id = account.user_id;
    host_call([&] { recorder_->record(journal::logon_entry(*channel, user_id, options)); });
    if (resumed_) session.send("*** The server restarted; the auction carried on where it stood.\r\n");
    return channel;
}

void LiveServer::type_line(UserSession& session, std::string line) {
    std::optional<int16_t> channel = session.channel();
    if (!channel || session_at(*channel) != &session) return;
    if (std::optional<std::string> hint = past_highest_bid(*channel, line)) {
        session.send(*hint);
        return;
    }
    if (!taking_lines(*channel)) return;
    host_call([&] { recorder_->record(journal::type_entry(*channel, line)); });
}

// The auction answers an amount past its highest with its usage line, which
// is wrong for a number in digits; such a bid is answered here alone.
std::optional<std::string> LiveServer::past_highest_bid(int16_t channel, std::string_view line) const {
    if (chat_.channel_name(channel) != "auction") return std::nullopt;
    return bid_range_hint(line);
}

void LiveServer::enter_teleconference(UserSession& session) {
    if (std::optional<int16_t> channel = session.channel()) {
        session.entered_teleconference();
        chat_.enter(*channel);
    }
}

void LiveServer::log_off(UserSession& session) {
    std::optional<int16_t> channel = session.channel();
    if (!channel || session_at(*channel) != &session) return;
    chat_.gone(*channel);
    console_line("log-off: " + session.connection().describe());
    after_host_call([this, ch = *channel, who = &session] {
        host_call([&] { recorder_->record(journal::logoff_entry(ch)); });
        if (session_at(ch) == who) by_channel_[static_cast<std::size_t>(ch)] = nullptr;
        who->logged_off();
    });
}

void LiveServer::closed(UserSession& session) {
    log_off(session);
    forget(session.connection().id());
}

void LiveServer::check_password_async(std::string stored_hash, SharedSecret password,
                                      std::function<void(bool)> done) {
    password_workers_.check(std::move(stored_hash), std::move(password), std::move(done));
}

void LiveServer::hash_password_async(SharedSecret password, std::function<void(std::string, std::string)> done) {
    password_workers_.hash(std::move(password), std::move(done));
}

// --- ChatPlace --------------------------------------------------------------

void LiveServer::place_in_chat(int16_t channel, int16_t substate) {
    after_host_call([this, channel, substate] {
        if (session_at(channel) || is_guest(channel))
            recorder_->record(journal::place_entry(channel, TELECONFERENCE_MODULE, substate));
    });
}

void LiveServer::back_to_menu(int16_t channel) {
    after_host_call([this, channel] {
        if (UserSession* session = session_at(channel)) {
            recorder_->record(journal::place_entry(channel, MENU_MODULE, 0));
            session->show_menu();
        } else if (is_guest(channel)) {
            recorder_->record(journal::place_entry(channel, MENU_MODULE, 0));
            guests_->guest_left_chat(channel);
        }
    });
}

void LiveServer::send_to(int16_t channel, const SharedText& text) {
    if (UserSession* session = session_at(channel))
        session->connection().send(text);
    else if (is_guest(channel))
        guests_->guest_text(channel, *text, true);
}

std::string LiveServer::user_id_of(int16_t channel) const {
    if (UserSession* session = session_at(channel)) return session->user_id();
    if (is_guest(channel)) return guests_->guest_user_id(channel);
    return {};
}

HintCommands LiveServer::hint_commands(int16_t channel) const {
    HintCommands extra;
    extra.absentee = settings_.absentee_bids;
    if (host_ && host_->sessions().active(channel)) {
        const HostSession* record = host_->sessions().record(channel);
        extra.desk = (record->flags & (HOST_FLAG_OPERATOR | HOST_FLAG_SYSOP)) != 0;
    }
    return extra;
}

// --- Guests -----------------------------------------------------------------

void LiveServer::room_line(int16_t substate, std::string_view from, std::string_view text) {
    if (guests_ && substate == AUCTION_SUBSTATE) guests_->guest_room_line(from, text);
}

bool LiveServer::is_guest(int16_t channel) const {
    return guests_ && channel >= 0 && static_cast<std::size_t>(channel) < guest_channel_.size() &&
           guest_channel_[static_cast<std::size_t>(channel)];
}

std::vector<std::string> LiveServer::users_placed_at(int16_t module, int16_t substate) const {
    std::vector<std::string> users;
    if (!host_) return users;
    Sessions& sessions = host_->sessions();
    for (int16_t channel = 0; channel < sessions.count(); ++channel) {
        if (!sessions.active(channel)) continue;
        const HostSession* record = sessions.record(channel);
        if (record->module == module && record->substate == substate) users.emplace_back(record->user_id);
    }
    return users;
}

std::optional<tcp::endpoint> LiveServer::telnet_endpoint() const {
    boost::system::error_code ec;
    if (!telnet_acceptor_.is_open()) return std::nullopt;
    tcp::endpoint endpoint = telnet_acceptor_.local_endpoint(ec);
    if (ec) return std::nullopt;
    return endpoint;
}

void LiveServer::guest_log_on(int16_t channel, std::string_view user_id, const SessionOptions& options,
                              std::string_view via, std::string_view address) {
    if (stopping_ || channel < 0 || static_cast<std::size_t>(channel) >= guest_channel_.size()) return;
    // Taken at once, so that no other log-on picks the channel meanwhile.
    guest_channel_[static_cast<std::size_t>(channel)] = true;
    logged_on_at(channel, std::string(via), std::string(address));
    after_host_call([this, channel, id = std::string(user_id), options] {
        host_call([&] { recorder_->record(journal::logon_entry(channel, id, options)); });
    });
}

void LiveServer::guest_log_off(int16_t channel) {
    if (!is_guest(channel)) return;
    chat_.gone(channel);
    after_host_call([this, channel] {
        host_call([&] { recorder_->record(journal::logoff_entry(channel)); });
        guest_channel_[static_cast<std::size_t>(channel)] = false;
    });
}

void LiveServer::guest_type(int16_t channel, std::string_view line) {
    after_host_call([this, channel, typed = std::string(line)] {
        if (is_guest(channel) && taking_lines(channel))
            host_call([&] { recorder_->record(journal::type_entry(channel, typed)); });
    });
}

void LiveServer::guest_client_message(int16_t channel, std::string_view kind, std::string_view text) {
    after_host_call([this, channel, k = std::string(kind), t = std::string(text)] {
        if (!is_guest(channel)) return;
        if (std::optional<std::string> hint = past_highest_bid(channel, t)) {
            guests_->guest_text(channel, *hint, true);
            return;
        }
        if (!taking_lines(channel)) return;
        host_call([&] { recorder_->record(journal::client_entry(channel, 0, k, t)); });
    });
}

void LiveServer::guest_enter_chat(int16_t channel) {
    if (is_guest(channel)) chat_.enter_auction_room(channel);
}

void LiveServer::end_telnet_sessions(std::string_view user_id, std::string_view why) {
    for (UserSession* session : by_channel_)
        if (session && equal_ignoring_case(session->user_id(), user_id)) session->remove(why);
}

// --- OperatorDesk -----------------------------------------------------------

void LiveServer::logged_on_at(int16_t channel, std::string via, std::string address) {
    if (channel < 0 || static_cast<std::size_t>(channel) >= on_since_.size()) return;
    on_since_[static_cast<std::size_t>(channel)] = OnSince{std::chrono::system_clock::now(), std::move(via),
                                                           std::move(address)};
}

std::vector<OperatorDesk::UserOn> LiveServer::users_on() const {
    std::vector<UserOn> users;
    for (std::size_t i = 0; i < by_channel_.size(); ++i) {
        const auto channel = static_cast<int16_t>(i);
        if (!by_channel_[i] && !is_guest(channel)) continue;
        if (!host_->sessions().active(channel)) continue;
        const HostSession* record = host_->sessions().record(channel);
        UserOn user;
        user.channel = channel;
        user.user_id = user_id_of(channel);
        if (record->module == MENU_MODULE)
            user.where = "menu";
        else if (record->module == TELECONFERENCE_MODULE && chat_.is_member(channel))
            user.where = chat_.channel_name(channel);
        else
            user.where = "module " + std::to_string(record->module);
        user.since = on_since_[i].since;
        user.via = on_since_[i].via;
        user.address = on_since_[i].address;
        user.is_operator = (record->flags & (HOST_FLAG_OPERATOR | HOST_FLAG_SYSOP)) != 0;
        users.push_back(std::move(user));
    }
    return users;
}

void LiveServer::tell(int16_t channel, const std::string& text) {
    send_to(channel, std::make_shared<const std::string>(text));
}

void LiveServer::tell_everyone(const std::string& text) {
    auto shared = std::make_shared<const std::string>(text);
    for (std::size_t i = 0; i < by_channel_.size(); ++i) {
        const auto channel = static_cast<int16_t>(i);
        if (by_channel_[i] || is_guest(channel)) send_to(channel, shared);
    }
}

void LiveServer::remove_from_server(int16_t channel, const std::string& why) {
    if (UserSession* session = session_at(channel))
        session->remove(why);
    else if (is_guest(channel))
        guests_->remove_guest(channel, why);
}

void LiveServer::set_rights(int16_t channel, uint32_t account_flags, bool table_access) {
    if (!host_ || !host_->sessions().active(channel)) return;
    // The module reads the record's flags at every line: the next one sees the change.
    const HostSession* record = host_->sessions().record(channel);
    const uint32_t flags = (account_flags & ACCOUNT_SESSION_FLAGS) | (record->flags & ~ACCOUNT_SESSION_FLAGS);
    host_call([&] { recorder_->record(journal::rights_entry(channel, flags, table_access)); });
    // The page shows the operator's controls, or takes them away, at once.
    if (is_guest(channel)) guests_->guest_rights(channel, flags);
}

std::size_t LiveServer::end_page_sessions(std::string_view user_id) {
    return guests_ ? guests_->end_page_sessions(user_id) : 0;
}

void LiveServer::stop_server(const std::string& why) {
    // Not from inside the command's own call chain: the stop closes every session.
    asio::post(io_, [this, why] { shutdown(why); });
}

}  // namespace wg::live
