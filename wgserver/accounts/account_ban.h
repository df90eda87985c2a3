// Bans: an account refused log-on until a time, kept in its attributes so a
// restart keeps it.
//
// Attributes: "ban.until", the end in seconds since 1970 (UTC), decimal;
// "ban.reason", the operator's reason, when one was given; "ban.by", the
// operator. A ban whose end has passed is no ban (it is removed at the next
// ban or unban of the account, not before: nothing needs it gone).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "wgserver/accounts/accounts.h"

namespace wg {

inline constexpr const char* BAN_UNTIL_ATTRIBUTE = "ban.until";
inline constexpr const char* BAN_REASON_ATTRIBUTE = "ban.reason";
inline constexpr const char* BAN_BY_ATTRIBUTE = "ban.by";

using WallClock = std::chrono::system_clock;

// When the account's ban ends, if it is banned at `now`.
std::optional<WallClock::time_point> banned_until(const Account& account, WallClock::time_point now);

// What a banned user is told at log-on ("You are banned until 2026-12-24
// 05:00 UTC: spamming."), or nothing when the account is not banned.
std::optional<std::string> ban_refusal(const Account& account, WallClock::time_point now);

// "2026-12-24 05:00 UTC"
std::string utc_minute_text(WallClock::time_point when);

// Writes the ban into the account's attributes (replacing an older one).
bool set_ban(AccountStore& accounts, std::string_view user_id, WallClock::time_point until, std::string_view reason,
             std::string_view by, std::string& error);

}  // namespace wg
