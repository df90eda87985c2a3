// The host channels the other front ends' sessions hold (the browser page, the demo's bidders), and what their users do turned into host calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/host/formatted_messages.h"
#include "wgserver/host/host_core.h"
#include "wgserver/journal/entry.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {

class Teleconference;
class UserSession;

// Sessions of the other front ends: logged on to the host like telnet users,
// but the server hands what the host and the teleconference say for their
// channels to this interface. Calls come from the event loop, possibly from
// inside a host call: they only queue.
class GuestSessions {
public:
    virtual ~GuestSessions() = default;
    // The server listens; the front ends start. False stops the server (exit 2).
    virtual bool start(std::string& error) = 0;
    // The server is shutting down (the host has stopped).
    virtual void stopping() = 0;
    virtual std::string guest_user_id(int16_t channel) const = 0;
    virtual bool guest_is_on(std::string_view user_id) const = 0;
    // Text for a guest's channel: from the host (module text, lines ended by
    // CR) or, with from_chat, from the teleconference (lines ended by CR LF).
    virtual void guest_text(int16_t channel, std::string_view text, bool from_chat) = 0;
    // A client message, with the formatted messages whose texts it carries.
    virtual void guest_client(int16_t channel, std::string_view app, std::string_view kind, std::string_view text,
                              std::span<const FormattedMessage* const> messages) = 0;
    // Every message the host formats, whoever it is for (the room's state
    // follows the auctioneer's announcements even when no guest hears them).
    virtual void guest_formatted(const FormattedMessage& message) = 0;
    // A line the auction room was told by the teleconference (see
    // ChatPlace::room_line), whoever is there to hear it.
    virtual void guest_room_line(std::string_view from, std::string_view text) = 0;
    // Mail was delivered to a user (who may be a guest).
    virtual void guest_mail(std::string_view user_id, std::string_view subject) = 0;
    // The guest left the teleconference (its session is in the menu now).
    virtual void guest_left_chat(int16_t channel) = 0;
    // The server ends the guest's session (an operator's /kick, the account
    // gone): `why` is its last line; a page's session tokens end too.
    virtual void remove_guest(int16_t channel, std::string_view why) = 0;
    // Every page session token of the user ends (the password changed);
    // how many there were.
    virtual std::size_t end_page_sessions(std::string_view user_id) = 0;
    // The guest's session flags changed (operator rights given or taken away).
    virtual void guest_rights(int16_t channel, uint32_t flags) = 0;
};

// Everything here runs on the host thread. The front ends call the public
// members; each one that reaches the host waits until the current host
// call, if any, has returned.
class GuestChannels {
public:
    // What the guests' calls need of the server that owns the host.
    class Server {
    public:
        virtual ~Server() = default;
        // Runs `action` once the current host call, if any, has returned.
        virtual void after_host_call(std::function<void()> action) = 0;
        // One host call, recording `entry` (not from inside another).
        virtual void record_call(journal::Entry entry) = 0;
        // Whether the room takes lines now; tells `channel` why not.
        virtual bool taking_lines(int16_t channel) = 0;
        // The answer to a bid the auction cannot take for its size, when `line` is one.
        virtual std::optional<std::string> past_highest_bid(int16_t channel, std::string_view line) const = 0;
        // Who is on at a channel, for the operators' /who.
        virtual void logged_on_at(int16_t channel, std::string via, std::string address) = 0;
        virtual bool stopping() const = 0;
    };

    // `telnet` is the server's table of telnet sessions by host channel.
    GuestChannels(Server& server, Teleconference& chat, const std::vector<UserSession*>& telnet);

    // The front ends whose sessions these are; none, and no channel is a guest's.
    void set_sessions(GuestSessions* sessions) { sessions_ = sessions; }
    GuestSessions* sessions() const { return sessions_; }
    // The host started: its channels are the ones guests may take.
    void attach(Host& host);
    // The front ends when `channel` is one of their sessions', else null.
    GuestSessions* at(int16_t channel) const;

    // The lowest channel nobody holds; nothing when all are taken.
    std::optional<int16_t> free_channel() const;
    // The user ids of the sessions the host has at `module` and `substate`.
    std::vector<std::string> users_placed_at(int16_t module, int16_t substate) const;
    // `via` ("page", "demo") and `address` are for the operators' /who.
    void log_on(int16_t channel, std::string_view user_id, const SessionOptions& options, std::string_view via,
                std::string_view address);
    void log_off(int16_t channel);
    void type(int16_t channel, std::string_view line);
    // A client/server message for the first application entry.
    void client_message(int16_t channel, std::string_view kind, std::string_view text);
    // Into the teleconference's auction room.
    void enter_chat(int16_t channel);
    // Logs off the user's telnet sessions, each told `why` first: the user
    // logged on again on the page.
    void end_telnet_sessions(std::string_view user_id, std::string_view why);

private:
    bool holds(int16_t channel) const;

    Server& server_;
    Teleconference& chat_;
    const std::vector<UserSession*>& telnet_;
    Host* host_ = nullptr;
    GuestSessions* sessions_ = nullptr;
    std::vector<bool> held_;  // host channel -> a guest's
    [[no_unique_address]] SequenceChecker host_thread_;
};

}  // namespace wg::live
