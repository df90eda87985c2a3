// The teleconference for live users: named channels, its commands, talk between members.
#include "wgserver/live/teleconference.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "gavry/host/host.h"
#include "wgserver/live/typing_hints.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/terminal_safe.h"

namespace wg::live {

namespace {

// Keeps the chat's channels in two maps that must agree: rooms_ holds each channel with its
// members by sub-state, where_ the sub-state each member is in. A typed line goes to line(), which
// runs a slash command or passes the text to say(). A change of channel by /join runs through
// leave_room() and then arrive(), which update both maps and announce the move. Text for users
// goes out through tell() and to_room(), where it is filtered for terminals; place_ delivers it
// and moves the session in the host.
bool valid_room_name(std::string_view name) {
    if (name.empty() || name.size() > Teleconference::MAX_NAME) return false;
    for (char c : name) {
        bool ok = is_ascii_alnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Teleconference::Teleconference(ChatPlace& place, std::size_t rooms_per_user)
    : place_(place), rooms_per_user_(rooms_per_user) {
    // Both fixed channels exist from the start and leave_room never erases them, so looking up
    // AUCTION_SUBSTATE with at() cannot throw. Their maker stays empty, so they do not count
    // towards a named user's channels.
    rooms_[MAIN_SUBSTATE].name = "main";
    rooms_[AUCTION_SUBSTATE].name = "auction";
}

const char* Teleconference::help_text() {
    return "Teleconference commands:\r\n"
           "  /join NAME   go to channel NAME, made if it is new (/join auction: the auction room)\r\n"
           "  /leave       leave the teleconference, back to the menu\r\n"
           "  /who         who is in your channel\r\n"
           "  /channels    the channels and who is in each\r\n"
           "  /help        this list\r\n"
           "Anything else you type is said to everyone in your channel.\r\n";
}

std::string Teleconference::channel_name(int16_t channel) const {
    auto it = where_.find(channel);
    if (it == where_.end()) return {};
    return rooms_.at(it->second).name;
}

void Teleconference::enter(int16_t channel) {
    if (is_member(channel)) return;
    tell(channel, "You are in the Teleconference. /help lists its commands.\r\n");
    arrive(channel, MAIN_SUBSTATE);
}

void Teleconference::enter_auction_room(int16_t channel) {
    // Someone already in the chat goes through join, which announces the departure from the old
    // channel, or only tells them so when they are in the auction room already.
    if (is_member(channel)) {
        join(channel, rooms_.at(AUCTION_SUBSTATE).name);
        return;
    }
    arrive(channel, AUCTION_SUBSTATE);
}

bool Teleconference::rejoin(int16_t channel, int16_t substate) {
    if (substate != MAIN_SUBSTATE && substate != AUCTION_SUBSTATE) return false;
    // Any earlier membership is dropped in silence first, or the user would stay listed in two
    // channels. Unlike arrive, this does not call place_in_chat.
    leave_room(channel, false);
    rooms_[substate].members.insert(channel);
    where_[channel] = substate;
    return true;
}

// Does nothing for a user outside the chat. For a member the departure line asks user_id_of, so
// place_ must still know the user at this point.
void Teleconference::gone(int16_t channel) { leave_room(channel, true); }

void Teleconference::line(int16_t channel, std::string_view typed, std::string_view received) {
    if (!is_member(channel)) return;
    std::string_view rest = trim_spaces(typed);
    if (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
        std::string command = ascii_lowered(first_word(rest));
        // Asked first, so a command answered there wins over a built-in one of the same name.
        if (commands_ && commands_->chat_command(channel, command, rest)) return;
        if (command == "join") {
            // The command word is off rest by now, so "/join Chess now" yields Chess here and the
            // words after it are ignored.
            std::string_view name = first_word(rest);
            if (name.empty())
                tell(channel, "Usage: /join NAME, for example /join auction\r\n");
            else
                join(channel, name);
        } else if (command == "leave") {
            // Membership ends at once, so a further line from this channel is dropped by the check
            // at the top, while the server moves the session only after the current host call.
            leave_room(channel, true);
            place_.back_to_menu(channel);
        } else if (command == "who") {
            who(channel);
        } else if (command == "channels") {
            list_rooms(channel);
        } else if (command == "help") {
            tell(channel, help_text() + (commands_ ? commands_->help(channel) : std::string()));
        } else {
            tell(channel, unknown_command_hint(command, rest, where_.at(channel) == AUCTION_SUBSTATE,
                                               place_.hint_commands(channel)));
        }
        return;
    }
    // The auction module answers "help" and "?" with its own line first and
    // leaves the rest to the teleconference's help.
    if (ascii_lowered(rest) == "help" || rest == "?") {
        tell(channel, help_text());
        return;
    }
    // A line left blank by trimming is not said, but in the auction room it still reaches the hint
    // below, which looks at the typed form.
    std::string_view text = trim_spaces(received);
    if (!text.empty()) say(channel, text);
    if (where_.at(channel) == AUCTION_SUBSTATE)
        if (std::optional<std::string> hint = unprefixed_command_hint(rest, place_.hint_commands(channel)))
            tell(channel, *hint);
}

void Teleconference::join(int16_t channel, std::string_view name) {
    if (!valid_room_name(name)) {
        tell(channel, "A channel name is 1 to 16 letters, digits, - or _.\r\n");
        return;
    }
    // Names are stored and looked up in lower case, so /join Chess and /join CHESS reach one
    // channel.
    std::string wanted = ascii_lowered(name);
    std::optional<int16_t> substate = find_room(wanted);
    auto here = where_.find(channel);
    if (substate && here != where_.end() && here->second == *substate) {
        tell(channel, "You are in " + wanted + " already.\r\n");
        return;
    }
    if (!substate) {
        // A few users must not take every channel there is.
        const std::string maker = ascii_lowered(place_.user_id_of(channel));
        // Counted by maker, not by membership: with a limit of 3, a user whose three channels are
        // still open is refused a fourth even after leaving them all to others.
        std::size_t made = 0;
        for (const auto& [s, room] : rooms_) made += room.maker == maker ? 1 : 0;
        if (made >= rooms_per_user_) {
            tell(channel, "You have made " + std::to_string(made) +
                              " channels that are open already; join one of those, or wait until one empties.\r\n");
            return;
        }
        substate = free_substate();
        if (!substate) {
            tell(channel, "No room for another channel; /channels lists those there are.\r\n");
            return;
        }
        rooms_[*substate].name = wanted;
        rooms_[*substate].maker = maker;
    }
    // Everything that can refuse the join comes before this, so a refused user stays where they
    // were. leave_room may erase the old channel but not the new, still empty one, since the check
    // above made sure that the two differ.
    leave_room(channel, true);
    arrive(channel, *substate);
}

void Teleconference::arrive(int16_t channel, int16_t substate) {
    Room& room = rooms_[substate];
    // Collected before the newcomer is inserted, so the list names only the others. The user must
    // be in no room by now: where_ is simply overwritten, and an old room would keep them as a
    // member.
    std::string others;
    for (int16_t member : room.members) {
        if (!others.empty()) others += ", ";
        others += place_.user_id_of(member);
    }
    room.members.insert(channel);
    where_[channel] = substate;
    place_.place_in_chat(channel, substate);
    if (others.empty())
        tell(channel, "You are alone in " + room.name + ".\r\n");
    else
        tell(channel, "You are in " + room.name + " with " + others + ".\r\n");
    const std::string joined = "*** " + place_.user_id_of(channel) + " has joined " + room.name + ".\r\n";
    to_room(room, channel, joined);
    place_.room_line(substate, "", joined);
}

void Teleconference::leave_room(int16_t channel, bool announce) {
    auto here = where_.find(channel);
    if (here == where_.end()) return;
    // Copied out first, because erasing the entry invalidates the iterator.
    int16_t substate = here->second;
    where_.erase(here);
    Room& room = rooms_[substate];
    room.members.erase(channel);
    if (announce) {
        // Told before the channel can be erased below, as room refers into rooms_.
        const std::string left = "*** " + place_.user_id_of(channel) + " has left " + room.name + ".\r\n";
        to_room(room, channel, left);
        place_.room_line(substate, "", left);
    }
    // Channels made by users go when the last one leaves; main and the auction room stay.
    if (room.members.empty() && substate != MAIN_SUBSTATE && substate != AUCTION_SUBSTATE) rooms_.erase(substate);
}

void Teleconference::who(int16_t channel) {
    // Callers must have checked membership: at() throws for a user who is in no channel.
    const Room& room = rooms_.at(where_.at(channel));
    std::string text = "In " + room.name + ":";
    for (int16_t member : room.members) text += " " + place_.user_id_of(member);
    tell(channel, text + "\r\n");
}

void Teleconference::list_rooms(int16_t channel) {
    // A crowded room names its first members only; /who there names them all.
    constexpr std::size_t names_shown = 20;
    std::string text = "Channels:\r\n";
    for (const auto& [substate, room] : rooms_) {
        std::string line = "  " + room.name;
        // A name has at most 16 characters, 18 with the indent, so padding to 20 lines up the
        // counts. The size + 1 would keep a space if longer names were allowed.
        line.resize(std::max<std::size_t>(line.size() + 1, 20), ' ');
        line += std::to_string(room.members.size());
        line += room.members.size() == 1 ? " user" : " users";
        std::vector<std::string> names;
        for (int16_t member : room.members) names.push_back(place_.user_id_of(member));
        // Sorted before the cut, so the names shown are the first 20 in alphabetical order; with
        // 23 members the line ends in "and 3 more".
        std::sort(names.begin(), names.end(), less_ignoring_case);
        for (std::size_t i = 0; i < names.size() && i < names_shown; ++i) line += (i == 0 ? ": " : ", ") + names[i];
        if (names.size() > names_shown) line += " and " + std::to_string(names.size() - names_shown) + " more";
        text += line + "\r\n";
    }
    tell(channel, text);
}

void Teleconference::say(int16_t channel, std::string_view text) {
    const int16_t substate = where_.at(channel);
    const Room& room = rooms_.at(substate);
    const std::string user = place_.user_id_of(channel);
    // The speaker is left out and gets no copy from here.
    to_room(room, channel, user + ": " + std::string(text) + "\r\n");
    place_.room_line(substate, user, text);
}

// What users say reaches other terminals: filtered once, where it is made.
void Teleconference::tell(int16_t channel, std::string text) {
    place_.send_to(channel, std::make_shared<const std::string>(terminal_safe(text)));
}

void Teleconference::to_room(const Room& room, int16_t except, const std::string& text) {
    // Made once; every member's queue holds the same buffer.
    SharedText shared;
    for (int16_t member : room.members) {
        if (member == except) continue;
        // Built at the first recipient, so a room with nobody else in it costs no filtering or
        // allocation.
        if (!shared) shared = std::make_shared<const std::string>(terminal_safe(text));
        place_.send_to(member, shared);
    }
}

std::optional<int16_t> Teleconference::find_room(std::string_view name) const {
    for (const auto& [substate, room] : rooms_)
        if (room.name == name) return substate;
    return std::nullopt;
}

std::optional<int16_t> Teleconference::free_substate() const {
    // The two fixed channels count as well, so users can have at most 98 open.
    if (rooms_.size() >= MAX_ROOMS) return std::nullopt;
    // Starting at 1 keeps clear of main at 0 and the auction room at -2. The lowest free number is
    // taken, so with 1 and 3 in use a new channel gets 2.
    for (int16_t s = 1; s < HOST_NUMBER_MAX; ++s)
        if (!rooms_.count(s)) return s;
    return std::nullopt;
}

}  // namespace wg::live
