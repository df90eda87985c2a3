// The host's user file: accounts with salted password hashes and rights.
//
// The file is text, one account a line:
//
//     USERID:HASH:FLAGS_HEX:ACCESS:MUSTCHANGE[:ATTRIBUTES]
//     Sysop:$y$j9T$...:00000008:1:1
//     ann:$y$j9T$...:00000000:1:0:term=ansi
//
// HASH is a crypt(3) hash (yescrypt for every password this code sets; it never
// contains ':'), or begins with '!' or '*' for a locked account that no password
// opens. FLAGS_HEX are the session flags in 1 to 8 hex digits (the operator bit
// is HOST_FLAG_OPERATOR, 0x0008), ACCESS is the table access of
// host_access_check(3) and MUSTCHANGE asks for a new password at the next log-on,
// each 0 or 1. ATTRIBUTES, present only when the account has any, are
// `key=value` pairs (account_attributes.h). Lines beginning with '#' and empty lines are comments; the file
// is rewritten with the header "# wgserver user file" and other comments are not
// kept. Parse errors read "FILE:LINE: what is wrong".
//
// Every change is written at once: a temporary file (mode 0600) in the same
// directory, fsync, rename over the user file, fsync of the directory. Writers
// (the live server, `wgserver user ...`) take an exclusive flock on FILE.lock
// and re-read the file first when another process changed it since, so a
// change made from the command line while the server runs is not lost.
//
// No password is stored, logged or shown: only hashes reach the file, and the
// buffers this code copies a password into are wiped (explicit_bzero).
//
// Not thread-safe: one AccountStore is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gavry/host/host.h"
#include "wgserver/accounts/account_attributes.h"
#include "wgserver/accounts/file_stamp.h"

namespace wg {

inline constexpr uint32_t ACCOUNT_FLAG_OPERATOR = 0x00000008;   // == HOST_FLAG_OPERATOR
inline constexpr std::size_t ACCOUNT_USER_ID_MAX = 29;
inline constexpr std::size_t ACCOUNT_PASSWORD_MAX = 128;         // bytes
// The flags a session takes from its account: never the client/server mark
// or the host's own, which would change how modules treat it (a browser
// session adds the client/server mark itself).
inline constexpr uint32_t ACCOUNT_SESSION_FLAGS = ~(HOST_FLAG_CLIENT | HOST_FLAG_HIDDEN);

struct Account {
    std::string user_id;          // 1 to 29 printable characters, no blanks
    std::string password_hash;    // yescrypt, from crypt_gensalt/crypt_r
    uint32_t flags = 0;           // session flags (operator bit 0x0008)
    bool table_access = true;     // host_access_check(3)
    bool must_change_password = false;
    AccountAttributes attributes;   // per-account settings kept with it

    bool is_operator() const { return (flags & ACCOUNT_FLAG_OPERATOR) != 0; }
    uint32_t session_flags() const { return flags & ACCOUNT_SESSION_FLAGS; }
};

class AccountStore {
public:
    // Opens (or creates, empty) the user file. Errors name the file and line.
    // A file readable by group or others is narrowed to mode 0600.
    static std::optional<AccountStore> open(const std::filesystem::path& file, std::string& error);

    // 1 to 29 characters 0x21..0x7E, no ':'; not beginning with '#' (a comment
    // in the file).
    static bool valid_user_id(std::string_view id);
    // Why a password is refused (nullptr when it is fine): empty, longer than
    // ACCOUNT_PASSWORD_MAX, or holding NUL, CR or LF.
    static const char* password_problem(std::string_view password);

    // Pointers stay valid until the next change or refresh.
    const Account* find(std::string_view user_id) const;   // ignoring case
    std::vector<Account> all() const;                      // in file order
    bool has_operator() const;
    const std::filesystem::path& file() const { return file_; }

    // Re-reads the file when another process replaced it since it was read or
    // written here. On error (the file does not read, or, changed since, is
    // empty or ends inside a line, as a write cut short leaves it) the
    // accounts in memory are kept.
    bool refresh(std::string& error);

    // What re-reads found changed by others (refresh, and the re-read before
    // each change), by user id, since the last call: removed accounts,
    // operator rights or table access changed, password hashes changed.
    struct OutsideChanges {
        std::vector<std::string> removed, rights, passwords;
        bool empty() const { return removed.empty() && rights.empty() && passwords.empty(); }
    };
    OutsideChanges take_outside_changes();

    // Each change is written at once (to a temporary file, then renamed).
    // On error nothing changes, in memory or on disk.
    bool add(std::string_view user_id, std::string_view password, uint32_t flags, std::string& error);
    bool add(std::string_view user_id, std::string_view password, uint32_t flags, bool table_access,
             bool must_change_password, std::string& error);
    // The same with a hash made already (hash_password), so that the costly
    // part can run elsewhere; the hash must be a crypt(3) text as in the file.
    bool add_hashed(std::string_view user_id, std::string_view password_hash, uint32_t flags, bool table_access,
                    bool must_change_password, std::string& error);
    bool remove(std::string_view user_id, std::string& error);
    bool set_password(std::string_view user_id, std::string_view password, std::string& error);  // keeps must_change
    bool set_password(std::string_view user_id, std::string_view password, bool must_change_password,
                      std::string& error);
    bool set_password_hash(std::string_view user_id, std::string_view password_hash, bool must_change_password,
                           std::string& error);
    bool set_flags(std::string_view user_id, uint32_t flags, std::string& error);
    bool set_table_access(std::string_view user_id, bool access, std::string& error);
    bool set_must_change(std::string_view user_id, bool must, std::string& error);

    // Per-account attributes. attribute() is nothing for an unknown user or
    // key. set_attribute() refuses a key or value that account_attributes.h
    // does not allow, and a 33rd key; clear_attribute() of a key the account
    // lacks changes nothing and succeeds.
    std::optional<std::string> attribute(std::string_view user_id, std::string_view key) const;
    bool set_attribute(std::string_view user_id, std::string_view key, std::string_view value, std::string& error);
    bool clear_attribute(std::string_view user_id, std::string_view key, std::string& error);
    // Several at once, in one write: a value sets its key, nothing clears it.
    using AttributeEdits = std::vector<std::pair<std::string, std::optional<std::string>>>;
    bool edit_attributes(std::string_view user_id, const AttributeEdits& edits, std::string& error);

    // True when the password matches (constant-time compare of the hash).
    // An unknown user id costs as much time as a wrong password.
    bool check_password(std::string_view user_id, std::string_view password) const;

private:
    bool save(std::string& error) const;
    // Locks, re-reads a changed file, applies change(accounts, error), writes.
    template <class Change>
    bool modify(Change&& change, std::string& error);
    // modify() for one existing account: edit(account) changes it in place.
    template <class Edit>
    bool modify_account(std::string_view user_id, Edit&& edit, std::string& error);
    bool write_file(const std::vector<Account>& accounts, FileStamp& stamp, std::string& error) const;
    // `rereading`: the file changed under us; an empty or cut-off one is refused.
    bool load(std::vector<Account>& accounts, FileStamp& stamp, bool& missing, std::string& error,
              bool rereading = false) const;
    void note_outside_changes(const std::vector<Account>& before, const std::vector<Account>& after);

    std::filesystem::path file_;
    std::vector<Account> accounts_;
    mutable FileStamp stamp_;
    OutsideChanges outside_;
};

}  // namespace wg
