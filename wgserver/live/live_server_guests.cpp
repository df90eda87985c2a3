// The other front ends' sessions on the live server: guests logged on, typing and leaving through the host thread.
#include "wgserver/live/live_server.h"

#include "wgserver/text/ascii.h"

namespace wg::live {

// Gives the lowest free channel, or nothing when all are taken. It reserves nothing: guest_log_on
// does that, so the two belong in one run on the host thread, with no other log-on between.
std::optional<int16_t> LiveServer::free_channel() const {
    WG_ON_THREAD(host_thread_);
    for (std::size_t i = 0; i < by_channel_.size(); ++i) {
        const auto channel = static_cast<int16_t>(i);
        // Three tests, since a guest's channel is marked taken before its host session becomes
        // active.
        if (!by_channel_[i] && !guest_channel_[i] && !host_->sessions().active(channel)) return channel;
    }
    return std::nullopt;
}

// False for a channel out of range and when there is no guest front end, so after a true answer
// guests_ can be used directly.
bool LiveServer::is_guest(int16_t channel) const {
    return guests_ && channel >= 0 && static_cast<std::size_t>(channel) < guest_channel_.size() &&
           guest_channel_[static_cast<std::size_t>(channel)];
}

// Read from the host's own records, so telnet users and guests are both found; without a host the
// list is empty.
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

void LiveServer::guest_log_on(int16_t channel, std::string_view user_id, const SessionOptions& options,
                              std::string_view via, std::string_view address) {
    WG_ON_THREAD(host_thread_);
    if (stopping_ || channel < 0 || static_cast<std::size_t>(channel) >= guest_channel_.size()) return;
    // Taken at once, so that no other log-on picks the channel meanwhile.
    guest_channel_[static_cast<std::size_t>(channel)] = true;
    logged_on_at(channel, std::string(via), std::string(address));
    // The name is copied into a string because the work may run after the caller's view has ended.
    after_host_call([this, channel, id = std::string(user_id), options] {
        host_call([&] { recorder_->record(journal::logon_entry(channel, id, options)); });
    });
}

// The chat drops the guest at once, while the log-off entry waits for the host call in progress to
// end.
void LiveServer::guest_log_off(int16_t channel) {
    WG_ON_THREAD(host_thread_);
    if (!is_guest(channel)) return;
    chat_.gone(channel);
    after_host_call([this, channel] {
        host_call([&] { recorder_->record(journal::logoff_entry(channel)); });
        // Cleared only after the log-off is recorded: until then free_channel passes over this
        // channel, and no newcomer is mixed up with the one leaving.
        guest_channel_[static_cast<std::size_t>(channel)] = false;
    });
}

void LiveServer::guest_type(int16_t channel, std::string_view line) {
    WG_ON_THREAD(host_thread_);
    after_host_call([this, channel, typed = std::string(line)] {
        // Tested when the line's turn comes, as the guest may have left, or the channel stopped
        // taking lines, since it was typed.
        if (is_guest(channel) && taking_lines(channel))
            host_call([&] { recorder_->record(journal::type_entry(channel, typed)); });
    });
}

void LiveServer::guest_client_message(int16_t channel, std::string_view kind, std::string_view text) {
    WG_ON_THREAD(host_thread_);
    after_host_call([this, channel, k = std::string(kind), t = std::string(text)] {
        if (!is_guest(channel)) return;
        // A message that earns a hint ends here and is never recorded. The test stands before
        // taking_lines, so the hint is given even while the channel takes no lines.
        if (std::optional<std::string> hint = past_highest_bid(channel, t)) {
            guests_->guest_text(channel, *hint, true);
            return;
        }
        if (!taking_lines(channel)) return;
        host_call([&] { recorder_->record(journal::client_entry(channel, 0, k, t)); });
    });
}

void LiveServer::guest_enter_chat(int16_t channel) {
    WG_ON_THREAD(host_thread_);
    if (is_guest(channel)) chat_.enter_auction_room(channel);
}

void LiveServer::end_telnet_sessions(std::string_view user_id, std::string_view why) {
    WG_ON_THREAD(host_thread_);
    // Goes through all channels without stopping at a match, so several sessions under one name,
    // in whatever case, all end. Empty channels are null, and guests are not touched.
    for (UserSession* session : by_channel_)
        if (session && equal_ignoring_case(session->user_id(), user_id)) session->remove(why);
}

}  // namespace wg::live
