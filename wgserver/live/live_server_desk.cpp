// What the operators' commands and the account watch ask of the live server: who is on, telling, removing, rights.
#include "wgserver/live/live_server.h"

#include <boost/asio/post.hpp>

namespace wg::live {

namespace asio = boost::asio;

// A channel out of range is ignored. The time is taken here, so for a guest it is the moment
// guest_log_on was called, before the log-on entry is recorded.
void LiveServer::logged_on_at(int16_t channel, std::string via, std::string address) {
    if (channel < 0 || static_cast<std::size_t>(channel) >= on_since_.size()) return;
    on_since_[static_cast<std::size_t>(channel)] =
        OnSince{std::chrono::system_clock::now(), std::move(via), std::move(address)};
}

// Lists users in channel order. A channel counts only with both a front end and an active host
// session, so someone whose log-on the host has not yet taken is left out.
std::vector<OperatorDesk::UserOn> LiveServer::users_on() const {
    WG_ON_THREAD(host_thread_);
    std::vector<UserOn> users;
    for (std::size_t i = 0; i < by_channel_.size(); ++i) {
        const auto channel = static_cast<int16_t>(i);
        if (!by_channel_[i] && !guests_.at(channel)) continue;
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
        // Indexed by the same channel number as by_channel_, so on_since_ must be at least as
        // long.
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
    WG_ON_THREAD(host_thread_);
    // One string is made and shared by all the channels it goes to.
    auto shared = std::make_shared<const std::string>(text);
    for (std::size_t i = 0; i < by_channel_.size(); ++i) {
        const auto channel = static_cast<int16_t>(i);
        if (by_channel_[i] || guests_.at(channel)) send_to(channel, shared);
    }
}

void LiveServer::remove_from_server(int16_t channel, const std::string& why) {
    WG_ON_THREAD(host_thread_);
    if (UserSession* session = session_at(channel))
        session->remove(why);
    else if (GuestSessions* guests = guests_.at(channel))
        guests->remove_guest(channel, why);
}

void LiveServer::set_rights(int16_t channel, uint32_t account_flags, bool table_access) {
    WG_ON_THREAD(host_thread_);
    if (!host_ || !host_->sessions().active(channel)) return;
    // The module reads the record's flags at every line: the next one sees the change.
    const HostSession* record = host_->sessions().record(channel);
    // Only the bits under the mask come from the account; the session's others stay. Were the mask
    // 0x0F, account flags 0x35 and record flags 0xA2 would give 0x05 | 0xA0 = 0xA5.
    const uint32_t flags = (account_flags & ACCOUNT_SESSION_FLAGS) | (record->flags & ~ACCOUNT_SESSION_FLAGS);
    host_call([&] { recorder_->record(journal::rights_entry(channel, flags, table_access)); });
    // The page shows the operator's controls, or takes them away, at once.
    if (GuestSessions* guests = guests_.at(channel)) guests->guest_rights(channel, flags);
}

// Zero when there are no guest sessions to ask.
std::size_t LiveServer::end_page_sessions(std::string_view user_id) {
    return guests_.sessions() ? guests_.sessions()->end_page_sessions(user_id) : 0;
}

// Returns before the stop begins, so the reason is copied into the posted work: the caller's
// string may be gone by then.
void LiveServer::stop_server(const std::string& why) {
    WG_ON_THREAD(host_thread_);
    // Not from inside the command's own call chain: the stop closes every session.
    asio::post(io_, [this, why] { shutdown(why); });
}

}  // namespace wg::live
