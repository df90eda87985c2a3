// Bans: an account refused log-on until a time, kept in its attributes.
#include "wgserver/accounts/account_ban.h"

#include <ctime>
#include <limits>

#include "wgserver/text/ascii.h"
#include "wgserver/text/time_text.h"

namespace wg {

// Keeps a log-on ban in an account's attributes and reads it back. set_ban writes the end as whole
// seconds, banned_until parses it and compares it with the time the caller passes, and ban_refusal
// builds the user's message from that. An end that has passed or cannot be read counts as no ban.
std::optional<WallClock::time_point> banned_until(const Account& account, WallClock::time_point now) {
    auto it = account.attributes.find(BAN_UNTIL_ATTRIBUTE);
    if (it == account.attributes.end()) return std::nullopt;
    // A value edited into nonsense bans nobody; the file still loads.
    const std::optional<unsigned long long> seconds =
        parse_decimal(it->second, 1, static_cast<unsigned long long>(std::numeric_limits<long long>::max()));
    if (!seconds) return std::nullopt;
    WallClock::time_point until{std::chrono::seconds(static_cast<long long>(*seconds))};
    // The end itself is already outside the ban.
    if (until <= now) return std::nullopt;
    return until;
}

std::string utc_minute_text(WallClock::time_point when) {
    return utc_time_text(WallClock::to_time_t(when), "%Y-%m-%d %H:%M UTC");
}

std::optional<std::string> ban_refusal(const Account& account, WallClock::time_point now) {
    std::optional<WallClock::time_point> until = banned_until(account, now);
    if (!until) return std::nullopt;
    // Rounded up to the minute shown, so that "until 05:00" is never 04:59:30.
    auto shown = std::chrono::ceil<std::chrono::minutes>(*until);
    std::string text = "You are banned until " + utc_minute_text(shown);
    auto reason = account.attributes.find(BAN_REASON_ATTRIBUTE);
    if (reason != account.attributes.end() && !reason->second.empty()) text += ": " + reason->second;
    // "spamming" gets a full stop and "Stop it!" stays as it is; without a reason the text ends in
    // "UTC" and gets one too.
    if (text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    return text;
}

bool set_ban(AccountStore& accounts, std::string_view user_id, WallClock::time_point until, std::string_view reason,
             std::string_view by, std::string& error) {
    // A fraction of a second is cut off here.
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(until.time_since_epoch()).count();
    // One call for all three, so they are written together. An empty reason becomes nullopt, which
    // clears the reason of an older ban.
    AccountStore::AttributeEdits edits = {
        {BAN_UNTIL_ATTRIBUTE, std::to_string(seconds)},
        {BAN_BY_ATTRIBUTE, std::string(by)},
        {BAN_REASON_ATTRIBUTE, reason.empty() ? std::nullopt : std::optional<std::string>(reason)},
    };
    return accounts.edit_attributes(user_id, edits, error);
}

}  // namespace wg
