// What a new account's user id and password must be.
#include "wgserver/accounts/new_account_rules.h"

#include <array>

#include "wgserver/accounts/accounts.h"
#include "wgserver/accounts/first_operator.h"
#include "wgserver/text/ascii.h"

namespace wg {

namespace {

// Tests new ids and passwords byte by byte against fixed ASCII ranges, so the locale has no
// influence.
bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The first operator's name, the demo's house operator, and the words a user
// takes for the staff. Compared ignoring case.
constexpr std::array<const char*, 9> RESERVED = {
    FIRST_OPERATOR_ID, "House", "Operator", "Admin", "Administrator", "Root", "Auctioneer", "Staff", "System"};
// The demo's bidders are Bidder_Ann, Bidder_Bob, ...
constexpr std::string_view RESERVED_PREFIX = "bidder_";

}  // namespace

bool reserved_user_id(std::string_view id) {
    for (const char* name : RESERVED)
        if (equal_ignoring_case(id, name)) return true;
    return id.size() >= RESERVED_PREFIX.size() &&
           equal_ignoring_case(id.substr(0, RESERVED_PREFIX.size()), RESERVED_PREFIX);
}

const char* user_id_needs_rename(std::string_view id) {
    if (valid_new_user_id(id)) return nullptr;
    return "this user id holds characters a user id may not (letters, digits, '_', '-' and '.' only); it cannot "
           "log on until an operator renames it (wgserver user rename OLD NEW)";
}

bool valid_new_user_id(std::string_view id) {
    if (id.empty() || id.size() > ACCOUNT_USER_ID_MAX || !letter_or_digit(id[0])) return false;
    for (char c : id)
        if (!letter_or_digit(c) && c != '_' && c != '-' && c != '.') return false;
    // Setting bit 0x20 folds ASCII case, 'N' (0x4E) to 'n' (0x6E), so New and nEw are refused too,
    // while news passes.
    if (id.size() == 3 && (id[0] | 0x20) == 'n' && (id[1] | 0x20) == 'e' && (id[2] | 0x20) == 'w') return false;
    return true;
}

const char* new_password_problem(std::string_view password) {
    // The store's own rule comes first, so its reason wins when a password is also too short.
    if (const char* why = AccountStore::password_problem(password)) return why;
    if (password.size() < NEW_PASSWORD_MIN) return "it is shorter than 8 characters";
    return nullptr;
}

}  // namespace wg
