// What a telnet user's session asks of the live server (SessionServer): log-on, take-over, typed lines, log-off, password work.
#include "wgserver/live/live_server.h"

#include "wgserver/live/typing_hints.h"
#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"

namespace wg::live {

// Ties each telnet session to a host channel through by_channel_, whose slot holds the session
// from log_on until log_off clears it or take_over puts a newer session there. Log-ons, typed
// lines and log-offs become journal entries recorded inside host_call, which is how the auction
// learns of them. A take-over records none, so the host sees the same user carry on. type_line and
// log_off first check that the slot still points to the asking session, so one that lost its
// channel cannot act on its successor's.
bool LiveServer::user_is_on(std::string_view user_id) const {
    for (const UserSession* session : by_channel_)
        if (session && equal_ignoring_case(session->user_id(), user_id)) return true;
    return guests_.sessions() && guests_.sessions()->guest_is_on(user_id);
}

// Counts telnet sessions alone: for a user who is on only as a guest, user_is_on is true and this
// is false.
bool LiveServer::can_take_over(std::string_view user_id) const {
    for (const UserSession* session : by_channel_)
        if (session && equal_ignoring_case(session->user_id(), user_id)) return true;
    return false;
}

std::optional<TakeOver> LiveServer::take_over(UserSession& fresh) {
    WG_ON_THREAD(host_thread_);
    UserSession* old = nullptr;
    for (UserSession* session : by_channel_)
        if (session && session != &fresh && equal_ignoring_case(session->user_id(), fresh.user_id())) old = session;
    if (!old || !old->channel()) return std::nullopt;
    TakeOver taken;
    // What the fresh session needs is copied before handed_over() and the close below change the
    // old one.
    taken.channel = *old->channel();
    taken.in_teleconference = old->in_teleconference();
    taken.room = chat_.channel_name(taken.channel);
    // A session its edge left behind when it died: what it was sent meanwhile.
    if (edge_hub_) taken.missed = edge_hub_->take_missed(old->connection());
    console_line("log-on: " + fresh.user_id() + "@" + fresh.connection().peer_address() + " takes over channel " +
                 std::to_string(taken.channel) + " from " + old->connection().describe());
    note_seat(fresh, taken.channel, edge_hub_ && edge_hub_->seat_of(old->connection()));
    old->send("\r\nYou logged on again elsewhere.\r\n");
    old->handed_over();
    old->connection().close_after_output("");
    // This swap takes the channel away from the old session. When its connection closes later,
    // log_off finds another pointer in the slot and returns, so no log-off is recorded for a user
    // who is still on.
    by_channel_[static_cast<std::size_t>(taken.channel)] = &fresh;
    return taken;
}

// Gives no channel when the server is stopping or every channel is taken, and then nothing has
// been changed or recorded.
std::optional<int16_t> LiveServer::log_on(UserSession& session, const Account& account) {
    WG_ON_THREAD(host_thread_);
    if (stopping_) return std::nullopt;
    std::optional<int16_t> channel = guests_.free_channel();
    if (!channel) return std::nullopt;
    // Filled before the log-on is recorded, so that text the host sends to the channel during that
    // call finds its session.
    by_channel_[static_cast<std::size_t>(*channel)] = &session;
    logged_on_at(*channel, "telnet", session.connection().peer_address());
    SessionOptions options;
    options.flags = account.session_flags();
    options.access = account.table_access;
    const std::string user_id = account.user_id;
    host_call([&] { recorder_->record(journal::logon_entry(*channel, user_id, options)); });
    note_seat(session, *channel, false);
    if (resumed_) session.send("*** The server restarted; the auction carried on where it stood.\r\n");
    return channel;
}

void LiveServer::type_line(UserSession& session, std::string line) {
    WG_ON_THREAD(host_thread_);
    std::optional<int16_t> channel = session.channel();
    if (!channel || session_at(*channel) != &session) return;
    // A line that gets a hint ends here: it is not recorded, and the auction never sees it.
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
    WG_ON_THREAD(host_thread_);
    if (std::optional<int16_t> channel = session.channel()) {
        session.entered_teleconference();
        chat_.enter(*channel);
    }
}

void LiveServer::log_off(UserSession& session) {
    WG_ON_THREAD(host_thread_);
    std::optional<int16_t> channel = session.channel();
    if (!channel || session_at(*channel) != &session) return;
    // The teleconference is told at once, while the log-off entry waits until no host call is
    // running.
    chat_.gone(*channel);
    console_line("log-off: " + session.connection().describe());
    after_host_call([this, ch = *channel, who = &session] {
        host_call([&] { recorder_->record(journal::logoff_entry(ch)); });
        // The slot is kept during the log-off entry, so the host's last text still has a session
        // to go to. It is cleared only if it is still this session's, as a take-over may have
        // filled it while the action waited.
        if (session_at(ch) == who) by_channel_[static_cast<std::size_t>(ch)] = nullptr;
        who->logged_off();
    });
}

void LiveServer::closed(UserSession& session) {
    WG_ON_THREAD(host_thread_);
    log_off(session);
    forget(session.connection().id());
}

// The check is handed to password_workers_, and its result comes through done, not as a return
// value.
void LiveServer::check_password_async(std::string stored_hash, SharedSecret password, std::function<void(bool)> done) {
    WG_ON_THREAD(host_thread_);
    password_workers_.check(std::move(stored_hash), std::move(password), std::move(done));
}

void LiveServer::hash_password_async(SharedSecret password, std::function<void(std::string, std::string)> done) {
    WG_ON_THREAD(host_thread_);
    password_workers_.hash(std::move(password), std::move(done));
}

}  // namespace wg::live
