// What a new account's user id and password must be: one rule for
// registration by telnet, from the page and for `wgserver user`.
//
// A new user id is 1 to 29 characters of ASCII letters, digits, '_', '-' and
// '.', beginning with a letter or a digit, and not NEW (which asks for
// registration at the log-on prompt); it is unique ignoring case. The staff's
// and the demo's names are not for registration (reserved_user_id). Such an id
// is safe wherever the host writes it: a sales log column, a mail address, a
// console line, a file name. The user file itself still reads older ids that
// break this rule (AccountStore::valid_user_id), so that their accounts
// keep working.
//
// A new password is at least 8 characters and passes
// AccountStore::password_problem.
#pragma once

#include <cstddef>
#include <string_view>

namespace wg {

inline constexpr std::size_t NEW_PASSWORD_MIN = 8;

// Said to whoever chose an id that breaks the rule.
inline constexpr const char* USER_ID_RULE =
    "A user id is 1 to 29 letters, digits, '_', '-' or '.', beginning with a letter or digit; NEW is reserved.";

// True when `id` may be the user id of a new account (taken or not).
bool valid_new_user_id(std::string_view id);

// Said to whoever tries to register a reserved id.
inline constexpr const char* RESERVED_USER_ID_TEXT = "That user id is reserved for the staff; please choose another.";

// True when `id` names the staff or the demo (Sysop, House, Bidder_...),
// ignoring case: nobody may register it, so that nobody passes for them. An
// operator may still make such an account with `wgserver user add`.
bool reserved_user_id(std::string_view id);

// Why an account in the user file cannot log on under its id (one written by
// hand or by an older tool, which the rule above refuses: its quotes or commas
// would pass into the sales log's columns), or nullptr when it may.
const char* user_id_needs_rename(std::string_view id);

// Why the password will not do for a new account or a new password, as the
// end of "That password will not do: ..." (nullptr when it is fine).
const char* new_password_problem(std::string_view password);

}  // namespace wg
