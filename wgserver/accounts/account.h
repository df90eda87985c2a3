// One account of the user file, as the host holds it in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gavry/host/host.h"
#include "wgserver/accounts/account_attributes.h"

namespace wg {

inline constexpr uint32_t ACCOUNT_FLAG_OPERATOR = 0x00000008;  // == HOST_FLAG_OPERATOR
inline constexpr std::size_t ACCOUNT_USER_ID_MAX = 29;
inline constexpr std::size_t ACCOUNT_PASSWORD_MAX = 128;  // bytes
// The flags a session takes from its account: never the client/server mark
// or the host's own, which would change how modules treat it (a browser
// session adds the client/server mark itself).
inline constexpr uint32_t ACCOUNT_SESSION_FLAGS = ~(HOST_FLAG_CLIENT | HOST_FLAG_HIDDEN);

// Only a crypt hash ('$') opens with a password; the user file marks a locked
// account with '!' or '*' before it, and anything else opens none either.
inline bool hash_is_locked(std::string_view hash) { return hash.empty() || hash.front() != '$'; }

struct Account {
    std::string user_id;        // 1 to 29 printable characters, no blanks
    std::string password_hash;  // yescrypt, from crypt_gensalt/crypt_r
    uint32_t flags = 0;         // session flags (operator bit 0x0008)
    bool table_access = true;   // host_access_check(3)
    bool must_change_password = false;
    AccountAttributes attributes;  // per-account settings kept with it

    bool is_operator() const { return (flags & ACCOUNT_FLAG_OPERATOR) != 0; }
    uint32_t session_flags() const { return flags & ACCOUNT_SESSION_FLAGS; }
    bool is_locked() const { return hash_is_locked(password_hash); }
};

}  // namespace wg
