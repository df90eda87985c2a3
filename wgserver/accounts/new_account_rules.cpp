// What a new account's user id and password must be.
#include "wgserver/accounts/new_account_rules.h"

#include "wgserver/accounts/accounts.h"

namespace wg {

namespace {

// Tests new ids and passwords byte by byte against fixed ASCII ranges, so the locale has no
// influence.
bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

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
