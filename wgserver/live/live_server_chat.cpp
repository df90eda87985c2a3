// What the teleconference asks of the live server (ChatPlace): who is where, and text to a channel.
#include "wgserver/live/live_server.h"

namespace wg::live {

// A place entry goes into the journal for a telnet session or a guest alike, and the work waits
// until the host call in progress is over.
void LiveServer::place_in_chat(int16_t channel, int16_t substate) {
    WG_ON_THREAD(host_thread_);
    after_host_call([this, channel, substate] {
        // Looked up when the work runs, not when it was asked for: a channel left empty in between
        // gets no entry.
        if (session_at(channel) || guests_.at(channel))
            recorder_->record(journal::place_entry(channel, TELECONFERENCE_MODULE, substate));
    });
}

// Both kinds of user get the same entry, the menu module with substate 0. They differ in what
// follows: a telnet session draws the menu, a guest's front end is told that the chat was left.
void LiveServer::back_to_menu(int16_t channel) {
    WG_ON_THREAD(host_thread_);
    after_host_call([this, channel] {
        if (UserSession* session = session_at(channel)) {
            recorder_->record(journal::place_entry(channel, MENU_MODULE, 0));
            session->show_menu();
        } else if (GuestSessions* guests = guests_.at(channel)) {
            recorder_->record(journal::place_entry(channel, MENU_MODULE, 0));
            guests->guest_left_chat(channel);
        }
    });
}

// Text for a channel with neither a telnet session nor a guest is dropped.
void LiveServer::send_to(int16_t channel, const SharedText& text) {
    WG_ON_THREAD(host_thread_);
    if (UserSession* session = session_at(channel))
        session->connection().send(text);
    else if (GuestSessions* guests = guests_.at(channel))
        guests->guest_text(channel, *text, true);
}

// Empty when nobody holds the channel.
std::string LiveServer::user_id_of(int16_t channel) const {
    if (UserSession* session = session_at(channel)) return session->user_id();
    if (GuestSessions* guests = guests_.at(channel)) return guests->guest_user_id(channel);
    return {};
}

HintCommands LiveServer::hint_commands(int16_t channel) const {
    HintCommands extra;
    extra.absentee = settings_.absentee_bids;
    // The record is read only for an active channel; otherwise the desk hints keep their default.
    if (host_ && host_->sessions().active(channel)) {
        const HostSession* record = host_->sessions().record(channel);
        extra.desk = (record->flags & (HOST_FLAG_OPERATOR | HOST_FLAG_SYSOP)) != 0;
    }
    return extra;
}

void LiveServer::room_line(int16_t substate, std::string_view from, std::string_view text) {
    // Only lines said in the auction room reach the guests' front end.
    if (GuestSessions* guests = guests_.sessions(); guests && substate == AUCTION_SUBSTATE)
        guests->guest_room_line(from, text);
}

}  // namespace wg::live
