// The operators' commands in the teleconference: /who (everyone on), /kick,
// /ban, /announce and /shutdown.
#include "wgserver/live/operator_commands.h"

#include <algorithm>
#include <ctime>

#include "wgserver/accounts/account_ban.h"
#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/time_text.h"

namespace wg::live {

namespace {

// Carries out the operators' commands through the OperatorDesk, which gives the users on, the
// accounts and the timer's io, and does the telling, removing and stopping. chat_command looks up
// the caller, checks the operator flag and hands the rest of the line to one method. kick and ban
// both choose their user through target(), which answers the operator itself when it refuses. A
// shutdown lives in shutdown_pending_, shutdown_at_ and the timer: shutdown_step sets the timer
// for the next announcement and runs again after it, until the time is up and the server is
// stopped.
std::optional<unsigned> whole_number(std::string_view text, unsigned lo, unsigned hi) {
    const std::optional<unsigned long long> value = parse_decimal(text, lo, hi);
    if (!value) return std::nullopt;
    return static_cast<unsigned>(*value);
}

// A reason or an announcement as typed, bounded: it goes to other users and
// into the user file.
std::string bounded(std::string_view text, std::size_t max) { return std::string(text.substr(0, max)); }

// In the server's own time zone, unlike the end of a ban, which is shown in UTC.
std::string local_minute(std::chrono::system_clock::time_point when) {
    return local_time_text(std::chrono::system_clock::to_time_t(when), "%Y-%m-%d %H:%M");
}

// Fills up to the width but never cuts, and the two blanks after it keep even a full column apart
// from the next.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text + "  ";
}

// Minutes are used only when they come out even: 120 gives "2 minutes", 60 "1 minute", 90 "90
// seconds".
std::string time_left_text(std::chrono::seconds left) {
    long long s = left.count();
    if (s >= 60 && s % 60 == 0) return std::to_string(s / 60) + (s == 60 ? " minute" : " minutes");
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Both limits count bytes, and bounded() cuts longer text without telling the operator.
constexpr std::size_t MAX_REASON = 200;
constexpr std::size_t MAX_ANNOUNCEMENT = 200;

// The steps at which a coming shutdown is announced again, in seconds left.
constexpr long long SHUTDOWN_STEPS[] = {3600, 1800, 900, 600, 300, 120, 60, 30, 10};

}  // namespace

// The timer runs on the desk's io, so the later steps of a shutdown run where that io_context
// runs.
OperatorCommands::OperatorCommands(OperatorDesk& desk) : desk_(desk), shutdown_timer_(desk.io()) {}

OperatorCommands::~OperatorCommands() = default;

// Asked again for each command, so the operator flag is the one users_on() gives at that moment.
// Empty if nobody on has this channel.
std::optional<OperatorDesk::UserOn> OperatorCommands::caller(int16_t channel) const {
    for (OperatorDesk::UserOn& user : desk_.users_on())
        if (user.channel == channel) return std::move(user);
    return std::nullopt;
}

// Empty for everyone else, so only operators are shown these commands.
std::string OperatorCommands::help(int16_t channel) {
    std::optional<OperatorDesk::UserOn> me = caller(channel);
    if (!me || !me->is_operator) return {};
    return "Operator commands:\r\n"
           "  /who                        everyone on: where, since when, telnet or page, address\r\n"
           "  /kick USER [reason]         log a user off\r\n"
           "  /ban USER MINUTES [reason]  log a user off and refuse log-on that long\r\n"
           "  /announce TEXT              tell everyone on\r\n"
           "  /shutdown MINUTES           stop the server then, announcing it; /shutdown cancel\r\n";
}

// True means the command was dealt with here, even if only by a refusal. False leaves it to the
// caller, as for a word not known here or a /who from someone who is no operator.
bool OperatorCommands::chat_command(int16_t channel, std::string_view command, std::string_view rest) {
    const bool known =
        command == "who" || command == "kick" || command == "ban" || command == "announce" || command == "shutdown";
    if (!known) return false;
    std::optional<OperatorDesk::UserOn> me = caller(channel);
    if (!me) return false;
    if (!me->is_operator) {
        // Everyone's /who is the teleconference's own: who is in the channel.
        if (command == "who") return false;
        console_line("refused /" + std::string(command) + " from \"" + me->user_id + "\": no operator rights");
        desk_.tell(channel, "Only operators may use /" + std::string(command) + ".\r\n");
        return true;
    }
    if (command == "who")
        who(*me);
    else if (command == "kick")
        kick(*me, rest);
    else if (command == "ban")
        ban(*me, rest);
    else if (command == "announce")
        announce(*me, rest);
    else
        shutdown(*me, rest);
    return true;
}

void OperatorCommands::who(const OperatorDesk::UserOn& op) {
    std::vector<OperatorDesk::UserOn> users = desk_.users_on();
    // Whoever has been on longest comes first.
    std::sort(users.begin(), users.end(), [](const auto& a, const auto& b) { return a.since < b.since; });
    // The starting widths are the lengths of "USER ID" and "WHERE", so a column is never narrower
    // than its heading; a longer id or place widens it for every row.
    std::size_t id_width = 7, where_width = 5;
    for (const auto& u : users) {
        id_width = std::max(id_width, u.user_id.size());
        where_width = std::max(where_width, u.where.size());
    }
    std::string text = std::to_string(users.size()) + (users.size() == 1 ? " user on:\r\n" : " users on:\r\n");
    // 16 is the length of a date and minute as local_minute writes them, and 6 that of "telnet".
    text += "  " + padded("USER ID", id_width) + padded("WHERE", where_width) + padded("SINCE", 16) + padded("VIA", 6) +
            "ADDRESS\r\n";
    for (const auto& u : users)
        text += "  " + padded(u.user_id, id_width) + padded(u.where, where_width) + padded(local_minute(u.since), 16) +
                padded(u.via, 6) + u.address + (u.is_operator ? "  (operator)" : "") + "\r\n";
    console_line("operator \"" + op.user_id + "\": /who");
    desk_.tell(op.channel, text);
}

// Finds the user a /kick or /ban is meant for. An empty result means the operator has already been
// told why, so the caller just returns.
std::optional<OperatorDesk::UserOn> OperatorCommands::target(const OperatorDesk::UserOn& op, std::string_view command,
                                                             std::string_view user_id) {
    // Puts the refusal on the console and before the operator, then gives the empty result, so
    // each test below can return it directly.
    auto refuse = [&](const std::string& answer) {
        console_line("operator \"" + op.user_id + "\": /" + std::string(command) + " " + bounded(user_id, 40) +
                     " refused: " + answer);
        desk_.tell(op.channel, answer + " Nothing was done.\r\n");
        return std::nullopt;
    };
    std::optional<OperatorDesk::UserOn> found;
    for (OperatorDesk::UserOn& user : desk_.users_on())
        if (equal_ignoring_case(user.user_id, user_id)) found = std::move(user);
    if (!found) {
        // Tells a user who has an account but is not on from a name nobody has, which is more
        // likely a typing error.
        if (const Account* account = desk_.accounts().find(user_id)) return refuse(account->user_id + " is not on.");
        return refuse("There is no user \"" + bounded(user_id, 40) + "\".");
    }
    // Tested before the operator flag: the caller is an operator too, and would otherwise be told
    // to take their own rights away.
    if (found->channel == op.channel || equal_ignoring_case(found->user_id, op.user_id))
        return refuse("You cannot /" + std::string(command) + " yourself.");
    if (found->is_operator)
        return refuse(found->user_id + " is an operator; take the rights away first (wgserver user deop " +
                      found->user_id + ").");
    return found;
}

void OperatorCommands::kick(const OperatorDesk::UserOn& op, std::string_view rest) {
    // first_word takes the word off the front of rest: "bob too noisy" gives "bob" and leaves the
    // reason.
    std::string_view user_id = first_word(rest);
    if (user_id.empty()) {
        desk_.tell(op.channel, "Usage: /kick USER [reason]\r\n");
        return;
    }
    std::optional<OperatorDesk::UserOn> who = target(op, "kick", user_id);
    if (!who) return;
    std::string reason = bounded(rest, MAX_REASON);
    console_line("operator \"" + op.user_id + "\": /kick " + who->user_id + (reason.empty() ? "" : ": " + reason));
    desk_.remove_from_server(who->channel, "You have been removed from the server by an operator" +
                                               (reason.empty() ? std::string(".") : ": " + reason));
    desk_.tell(op.channel, who->user_id + " has been removed from the server.\r\n");
}

void OperatorCommands::ban(const OperatorDesk::UserOn& op, std::string_view rest) {
    std::string_view user_id = first_word(rest);
    std::string_view minutes_text = first_word(rest);
    // No value for a missing word, for text that is no number or for one out of range, so all of
    // these get the usage line; 0 is refused as well.
    std::optional<unsigned> minutes = whole_number(minutes_text, 1, MAX_BAN_MINUTES);
    if (user_id.empty() || !minutes) {
        desk_.tell(op.channel,
                   "Usage: /ban USER MINUTES [reason], MINUTES from 1 to " + std::to_string(MAX_BAN_MINUTES) + "\r\n");
        return;
    }
    std::optional<OperatorDesk::UserOn> who = target(op, "ban", user_id);
    if (!who) return;
    // Someone can be on without an account, and a ban is written to an account, so there would be
    // nowhere to keep it.
    if (!desk_.accounts().find(who->user_id)) {
        desk_.tell(op.channel,
                   who->user_id + " has no account to ban (a demo bidder); /kick works. Nothing was done.\r\n");
        return;
    }
    std::string reason = bounded(rest, MAX_REASON);
    auto until = std::chrono::system_clock::now() + std::chrono::minutes(*minutes);
    std::string error;
    // Written before the user is removed, so that they cannot log on again ahead of the ban. If
    // the writing fails, they are still on and the answer that nothing was done holds.
    if (!set_ban(desk_.accounts(), who->user_id, until, reason, op.user_id, error)) {
        console_line("operator \"" + op.user_id + "\": /ban " + who->user_id + " failed: " + error);
        desk_.tell(op.channel,
                   "The ban could not be written to the user file (the console says why). Nothing was done.\r\n");
        return;
    }
    // Rounded up, so the minute shown is never earlier than the real end: a ban until 12:00:20 is
    // shown as 12:01.
    const std::string shown = utc_minute_text(std::chrono::ceil<std::chrono::minutes>(until));
    console_line("operator \"" + op.user_id + "\": /ban " + who->user_id + " for " + std::to_string(*minutes) +
                 " minutes, until " + shown + (reason.empty() ? "" : ": " + reason));
    desk_.remove_from_server(who->channel, "You are banned from this server until " + shown +
                                               (reason.empty() ? std::string(".") : ": " + reason));
    desk_.tell(op.channel, who->user_id + " is banned until " + shown + ".\r\n");
}

void OperatorCommands::announce(const OperatorDesk::UserOn& op, std::string_view rest) {
    // Trimmed before it is cut, so leading blanks do not use up the limit and a text of blanks
    // alone gets the usage line.
    std::string text = bounded(trim_spaces(rest), MAX_ANNOUNCEMENT);
    if (text.empty()) {
        desk_.tell(op.channel, "Usage: /announce TEXT\r\n");
        return;
    }
    console_line("operator \"" + op.user_id + "\": /announce " + text);
    desk_.tell_everyone("*** From the operators: " + text + "\r\n");
}

void OperatorCommands::shutdown(const OperatorDesk::UserOn& op, std::string_view rest) {
    std::string_view word = first_word(rest);
    if (word == "cancel") {
        if (!shutdown_pending_) {
            desk_.tell(op.channel, "No shutdown is coming.\r\n");
            return;
        }
        // Cancelling the timer does not call back a handler that is already queued with success;
        // the cleared flag makes that one return without announcing anything.
        shutdown_pending_ = false;
        shutdown_timer_.cancel();
        console_line("operator \"" + op.user_id + "\": /shutdown cancel");
        desk_.tell_everyone("*** The shutdown is off; the server stays up.\r\n");
        return;
    }
    // 0 is allowed and means now: the first announcement is left out, and shutdown_step finds no
    // time left and stops the server at once.
    std::optional<unsigned> minutes = whole_number(word, 0, MAX_SHUTDOWN_MINUTES);
    if (!minutes) {
        desk_.tell(op.channel, "Usage: /shutdown MINUTES (0 to " + std::to_string(MAX_SHUTDOWN_MINUTES) +
                                   "), or /shutdown cancel\r\n");
        return;
    }
    console_line("operator \"" + op.user_id + "\": /shutdown " + std::to_string(*minutes));
    // A second /shutdown simply replaces the time. Setting the timer again ends a wait still
    // pending with an error, on which its handler returns.
    shutdown_pending_ = true;
    // On the steady clock, so a change of the system's time does not move the shutdown.
    shutdown_at_ = std::chrono::steady_clock::now() + std::chrono::minutes(*minutes);
    if (*minutes > 0)
        desk_.tell_everyone("*** The server will shut down in " + time_left_text(std::chrono::minutes(*minutes)) +
                            ".\r\n");
    shutdown_step();
}

void OperatorCommands::shutdown_step() {
    if (!shutdown_pending_) return;
    // Rounded up, so a part of a second still counts as time left and the server does not stop
    // before shutdown_at_.
    auto left = std::chrono::ceil<std::chrono::seconds>(shutdown_at_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        shutdown_pending_ = false;
        desk_.tell_everyone("*** The server is shutting down now.\r\n");
        desk_.stop_server("/shutdown by an operator");
        return;
    }
    // The next step still ahead, or the end.
    long long next = 0;
    // The steps run downwards, so the first one below the time left is the nearest. After
    // /shutdown 20, 1200 seconds are left and 900 is chosen, five minutes from now. The test is
    // strict: at 300 left the next is 120, so the 300 just announced is not announced twice. Below
    // the last step next stays 0, the end itself.
    for (long long step : SHUTDOWN_STEPS)
        if (step < left.count()) {
            next = step;
            break;
        }
    // Counted back from the fixed end, so a late handler does not delay the steps after it.
    shutdown_timer_.expires_at(shutdown_at_ - std::chrono::seconds(next));
    shutdown_timer_.async_wait([this, next](const boost::system::error_code& ec) {
        if (ec || !shutdown_pending_) return;
        if (next > 0)
            desk_.tell_everyone("*** The server will shut down in " + time_left_text(std::chrono::seconds(next)) +
                                ".\r\n");
        // Chooses the step after this one; when next was 0, the time is up and this call stops the
        // server.
        shutdown_step();
    });
}

}  // namespace wg::live
