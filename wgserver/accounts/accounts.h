// The host's user file: accounts with salted password hashes and rights.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wg {

struct Account {
    std::string user_id;          // 1 to 29 printable characters, no blanks
    std::string password_hash;    // yescrypt, from crypt_gensalt/crypt_r
    uint32_t flags = 0;           // session flags (operator bit 0x0008)
    bool table_access = true;     // host_access_check(3)
    bool must_change_password = false;
};

class AccountStore {
public:
    // Opens (or creates, empty) the user file. Errors name the file and line.
    static std::optional<AccountStore> open(const std::filesystem::path& file, std::string& error);

    static bool valid_user_id(std::string_view id);

    const Account* find(std::string_view user_id) const;   // ignoring case
    std::vector<Account> all() const;
    bool has_operator() const;

    // Each change is written at once (to a temporary file, then renamed).
    bool add(std::string_view user_id, std::string_view password, uint32_t flags, std::string& error);
    bool remove(std::string_view user_id, std::string& error);
    bool set_password(std::string_view user_id, std::string_view password, std::string& error);
    bool set_flags(std::string_view user_id, uint32_t flags, std::string& error);
    bool set_table_access(std::string_view user_id, bool access, std::string& error);
    bool set_must_change(std::string_view user_id, bool must, std::string& error);

    // True when the password matches (constant-time compare of the hash).
    bool check_password(std::string_view user_id, std::string_view password) const;

private:
    bool save(std::string& error) const;
    std::filesystem::path file_;
    std::vector<Account> accounts_;
};

// A random password of 16 characters from a cryptographic source.
std::string random_password();

}  // namespace wg
