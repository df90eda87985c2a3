// The teleconference for live users: named channels, its commands, talk between members.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "wgserver/live/typing_hints.h"
#include "wgserver/net/output_queue.h"

namespace wg::live {

// The auction module runs its room in the teleconference's sub-state -2.
inline constexpr int16_t AUCTION_SUBSTATE = -2;
inline constexpr int16_t MAIN_SUBSTATE = 0;

// What the teleconference asks of the server around it.
class ChatPlace {
public:
    virtual ~ChatPlace() = default;
    // Puts the session of user channel `channel` into the teleconference at
    // `substate`, or back into the host's menu. The server does this once
    // the current host call has returned.
    virtual void place_in_chat(int16_t channel, int16_t substate) = 0;
    virtual void back_to_menu(int16_t channel) = 0;
    virtual void send_to(int16_t channel, const SharedText& text) = 0;
    virtual std::string user_id_of(int16_t channel) const = 0;
    // A line the channel at `substate` was told as a whole: `from` the
    // speaker's user id for talk (`text` without the name), empty for an
    // arrival or a departure (`text` as told, ended by CR LF).
    virtual void room_line(int16_t substate, std::string_view from, std::string_view text) {
        (void)substate, (void)from, (void)text;
    }
    // The auction's commands the user at `channel` has beyond everybody's,
    // for the typing hints.
    virtual HintCommands hint_commands(int16_t channel) const {
        (void)channel;
        return {};
    }
};

// Commands that another part of the server answers in the teleconference
// (the operators'), asked before the teleconference's own.
class ChatCommands {
public:
    virtual ~ChatCommands() = default;
    // "/COMMAND REST" from `channel`, COMMAND in lower case; false when it is
    // none of these commands for this user, and the teleconference goes on.
    virtual bool chat_command(int16_t channel, std::string_view command, std::string_view rest) = 0;
    // Lines added to /help for this user (CR LF line ends), or nothing.
    virtual std::string help(int16_t channel) = 0;
};

class Teleconference {
public:
    // `rooms_per_user`: channels one user may have made that are open at once.
    explicit Teleconference(ChatPlace& place, std::size_t rooms_per_user = 3);

    void set_commands(ChatCommands* commands) { commands_ = commands; }

    // A user comes in from the menu, into "main".
    void enter(int16_t channel);
    // A user comes straight into the auction room (a page's, who never
    // chose the teleconference): told only who is there.
    void enter_auction_room(int16_t channel);
    // A line reached the teleconference's own input routine. `typed` is the
    // line as the user typed it and `received` as it arrived after the
    // auction module saw it (which drops a leading prefix character): the
    // chat's commands are recognised from `typed`, and `received` is said.
    void line(int16_t channel, std::string_view typed, std::string_view received);
    // A user the room's last core had in the teleconference at `substate`,
    // put back with nothing said; false for a channel of a user's making,
    // whose name this core does not know.
    bool rejoin(int16_t channel, int16_t substate);
    // The user leaves the host (log-off or a lost connection).
    void gone(int16_t channel);

    bool is_member(int16_t channel) const { return where_.count(channel) != 0; }
    // The user channel's chat channel name, empty when not in the teleconference.
    std::string channel_name(int16_t channel) const;

    static constexpr std::size_t MAX_NAME = 16;
    static constexpr std::size_t MAX_ROOMS = 100;
    // The help text, in network form.
    static const char* help_text();

private:
    struct Room {
        std::string name;
        std::set<int16_t> members;  // user channels, ascending
        std::string maker;          // the user id that made it, lower case; empty for main and auction
    };

    void join(int16_t channel, std::string_view name);
    void leave_room(int16_t channel, bool announce);
    void arrive(int16_t channel, int16_t substate);
    void who(int16_t channel);
    void list_rooms(int16_t channel);
    void say(int16_t channel, std::string_view text);
    void tell(int16_t channel, std::string text);
    void to_room(const Room& room, int16_t except, const std::string& text);
    std::optional<int16_t> find_room(std::string_view name) const;
    std::optional<int16_t> free_substate() const;

    ChatPlace& place_;
    std::size_t rooms_per_user_;
    ChatCommands* commands_ = nullptr;
    std::map<int16_t, Room> rooms_;     // by sub-state
    std::map<int16_t, int16_t> where_;  // user channel -> sub-state
};

}  // namespace wg::live
