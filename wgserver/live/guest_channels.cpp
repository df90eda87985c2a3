// The other front ends' sessions on the live server: guests logged on, typing and leaving through the host thread.
#include "wgserver/live/guest_channels.h"

#include "wgserver/journal/events.h"
#include "wgserver/live/teleconference.h"
#include "wgserver/live/user_session.h"
#include "wgserver/text/ascii.h"

namespace wg::live {

// All three are kept by reference and have to outlive this object; the telnet table is read as it
// stands at each call.
GuestChannels::GuestChannels(Server& server, Teleconference& chat, const std::vector<UserSession*>& telnet)
    : server_(server), chat_(chat), telnet_(telnet) {}

// Until this runs held_ is empty, so no channel counts as held and log_on() does nothing. Running
// it again forgets every hold.
void GuestChannels::attach(Host& host) {
    WG_ON_THREAD(host_thread_);
    host_ = &host;
    held_.assign(static_cast<std::size_t>(host.sessions().count()), false);
}

// The range is tested before the index: with 8 channels, -1 and 8 are both simply not held.
bool GuestChannels::holds(int16_t channel) const {
    return sessions_ && channel >= 0 && static_cast<std::size_t>(channel) < held_.size() &&
           held_[static_cast<std::size_t>(channel)];
}

GuestSessions* GuestChannels::at(int16_t channel) const {
    WG_ON_THREAD(host_thread_);
    return holds(channel) ? sessions_ : nullptr;
}

std::optional<int16_t> GuestChannels::free_channel() const {
    WG_ON_THREAD(host_thread_);
    for (std::size_t i = 0; i < held_.size(); ++i) {
        const auto channel = static_cast<int16_t>(i);
        // The telnet table may be shorter than held_, hence the bound. A channel must be free in
        // all three places: held_ also covers a guest whose log-on is still queued and not yet
        // active in the host.
        const bool telnet = i < telnet_.size() && telnet_[i];
        if (!telnet && !held_[i] && !host_->sessions().active(channel)) return channel;
    }
    return std::nullopt;
}

std::vector<std::string> GuestChannels::users_placed_at(int16_t module, int16_t substate) const {
    WG_ON_THREAD(host_thread_);
    std::vector<std::string> users;
    if (!host_) return users;
    Sessions& sessions = host_->sessions();
    for (int16_t channel = 0; channel < sessions.count(); ++channel) {
        if (!sessions.active(channel)) continue;
        // Read only for active channels, and used without a null check.
        const HostSession* record = sessions.record(channel);
        if (record->module == module && record->substate == substate) users.emplace_back(record->user_id);
    }
    return users;
}

void GuestChannels::log_on(int16_t channel, std::string_view user_id, const SessionOptions& options,
                           std::string_view via, std::string_view address) {
    WG_ON_THREAD(host_thread_);
    if (server_.stopping() || channel < 0 || static_cast<std::size_t>(channel) >= held_.size()) return;
    // Taken at once, so that no other log-on picks the channel meanwhile.
    held_[static_cast<std::size_t>(channel)] = true;
    server_.logged_on_at(channel, std::string(via), std::string(address));
    // The action may run after the caller's views are gone, so it keeps its own copies of the id
    // and options.
    server_.after_host_call([this, channel, id = std::string(user_id), options] {
        server_.record_call(journal::logon_entry(channel, id, options));
    });
}

void GuestChannels::log_off(int16_t channel) {
    WG_ON_THREAD(host_thread_);
    if (!holds(channel)) return;
    // The teleconference is told at once, while the host's log-off waits its turn.
    chat_.gone(channel);
    server_.after_host_call([this, channel] {
        server_.record_call(journal::logoff_entry(channel));
        // Released only after the log-off is recorded, so free_channel() cannot give the channel
        // away while the old session is still on.
        held_[static_cast<std::size_t>(channel)] = false;
    });
}

void GuestChannels::type(int16_t channel, std::string_view line) {
    WG_ON_THREAD(host_thread_);
    server_.after_host_call([this, channel, typed = std::string(line)] {
        // Tested when the action runs, as the guest may have left while it waited. holds() comes
        // first because taking_lines() may write to the channel.
        if (holds(channel) && server_.taking_lines(channel)) server_.record_call(journal::type_entry(channel, typed));
    });
}

void GuestChannels::client_message(int16_t channel, std::string_view kind, std::string_view text) {
    WG_ON_THREAD(host_thread_);
    server_.after_host_call([this, channel, k = std::string(kind), t = std::string(text)] {
        if (!holds(channel)) return;
        // A bid too large is answered here, even when the room takes no lines, and is never
        // recorded. sessions_ is not null, as holds() has just checked it.
        if (std::optional<std::string> hint = server_.past_highest_bid(channel, t)) {
            sessions_->guest_text(channel, *hint, true);
            return;
        }
        if (!server_.taking_lines(channel)) return;
        server_.record_call(journal::client_entry(channel, 0, k, t));
    });
}

void GuestChannels::enter_chat(int16_t channel) {
    WG_ON_THREAD(host_thread_);
    // Unlike typing, this goes to the teleconference directly, without waiting for a host call to
    // return.
    if (holds(channel)) chat_.enter_auction_room(channel);
}

void GuestChannels::end_telnet_sessions(std::string_view user_id, std::string_view why) {
    WG_ON_THREAD(host_thread_);
    // Every match is ended, not just the first, and empty slots are skipped. remove() must not
    // resize the table while this loop walks it.
    for (UserSession* session : telnet_)
        if (session && equal_ignoring_case(session->user_id(), user_id)) session->remove(why);
}

}  // namespace wg::live
