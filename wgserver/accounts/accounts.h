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
// Not thread-safe: one AccountStore is used by one thread at a time. In
// write-behind mode (write_behind(), the live server's) a worker thread of
// its own does the file work, and the store never waits for the disk.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/accounts/account.h"
#include "wgserver/accounts/account_attributes.h"
#include "wgserver/accounts/account_table.h"
#include "wgserver/accounts/file_stamp.h"

namespace wg {

class UsersFileWorker;
struct UsersFileResult;

class AccountStore {
public:
    AccountStore(AccountStore&&) noexcept;
    AccountStore& operator=(AccountStore&&) noexcept;
    ~AccountStore();

    // Opens (or creates, empty) the user file. Errors name the file and line.
    // A file readable by group or others is narrowed to mode 0600.
    static std::optional<AccountStore> open(const std::filesystem::path& file, std::string& error);

    // 1 to 29 characters 0x21..0x7E, no ':'; not beginning with '#' (a comment
    // in the file).
    static bool valid_user_id(std::string_view id);
    // Why a password is refused (nullptr when it is fine): empty, longer than
    // ACCOUNT_PASSWORD_MAX, or holding NUL, CR or LF.
    static const char* password_problem(std::string_view password);

    // Pointers stay valid until the next change or refresh, and in
    // write-behind mode until the event loop runs its next handler.
    const Account* find(std::string_view user_id) const;  // ignoring case
    std::vector<Account> all() const;                     // in file order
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

    // A change as the store applies it to the accounts. It owns what it
    // needs (it may run later, on another thread, and twice: in memory, then
    // on the file as re-read) and, when it fails, leaves them as they were.
    using Change = std::function<bool(AccountTable& accounts, std::string& error)>;

    // Write-behind mode, for a store on an event loop: from now on each
    // change is made in memory at once and written to the file by a worker
    // thread, in order (several waiting changes in one write); looking for
    // outside changes and re-reading happen there too. `post` runs a
    // function on the store's own thread later (it is called from the
    // worker); the events run there, through it. A store in this mode is not
    // moved any more. Its destructor writes what is still waiting.
    struct Events {
        std::function<void()> outside_changes;                       // take_outside_changes() has news
        std::function<void(const std::string& error)> file_problem;  // the file does not read or take writes
        std::function<void()> file_good;                             // it does again
        std::function<void(const std::string& error)> refused;       // a change the file's new state refused
    };
    void write_behind(std::function<void(std::function<void()>)> post, Events events);
    bool writes_behind() const { return worker_ != nullptr; }
    // Writes what waits and ends write-behind mode (before the process exits
    // without unwinding: the worker's thread would die with it).
    void finish_writes();
    // Looks whether the file changed, and re-reads it if so: on the worker in
    // write-behind mode; otherwise at once, the events called before it returns.
    void look_for_changes();
    // Looks whether the file changed, re-reads it if so, and then (with the
    // outside_changes event, if any, delivered first) runs `then` on the
    // store's own thread: what `then` finds is no older than the file was
    // when this was called.
    void look_then(std::function<void()> then);

    // For the worker: the accounts, how many re-reads were made, and several
    // changes in one write (those the file refuses are dropped, their errors
    // in `refused`; on false, the file's error, nothing written).
    const AccountTable& table() const { return table_; }
    uint64_t rereads() const { return rereads_; }
    bool apply_batch(const std::deque<std::pair<uint64_t, Change>>& changes, std::vector<std::string>& refused,
                     std::string& error);

    // Each change is written at once (to a temporary file, then renamed; in
    // write-behind mode soon, by the worker).
    // On error nothing changes, in memory or on disk.
    bool add(std::string_view user_id, std::string_view password, uint32_t flags, std::string& error);
    bool add(std::string_view user_id, std::string_view password, uint32_t flags, bool table_access,
             bool must_change_password, std::string& error);
    // The same with a hash made already (hash_password), so that the costly
    // part can run elsewhere; the hash must be a crypt(3) text as in the file.
    bool add_hashed(std::string_view user_id, std::string_view password_hash, uint32_t flags, bool table_access,
                    bool must_change_password, std::string& error);
    bool remove(std::string_view user_id, std::string& error);
    // The account keeps its password, rights and place; `new_id` must be a
    // valid new user id (new_account_rules.h) that no other account has.
    bool rename(std::string_view user_id, std::string_view new_id, std::string& error);
    // The ids that must be renamed before they may log on (ids_to_rename of
    // users_file_format.h), as the file holds them now.
    std::vector<std::string> ids_to_rename() const;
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
    AccountStore() = default;
    bool save(std::string& error) const;
    // Makes the change: in memory and on the file (modify), or in memory
    // and through the worker in write-behind mode.
    bool commit(Change change, std::string& error);
    // Locks, re-reads a changed file, applies the changes in order, writes.
    // With `refused`, a change that fails is dropped and its error kept.
    bool modify(const std::deque<std::pair<uint64_t, Change>>& changes, std::vector<std::string>* refused,
                std::string& error);
    // commit() for one existing account: edit(account) changes it in place.
    template <class Edit>
    bool modify_account(std::string_view user_id, Edit edit, std::string& error);
    // A re-read table takes the place of the one in memory; what it changed is noted.
    void adopt_reread(AccountTable table, const FileStamp& stamp);
    void worker_result(UsersFileResult& result);
    bool write_file(const std::vector<Account>& accounts, FileStamp& stamp, std::string& error) const;
    // `rereading`: the file changed under us; an empty or cut-off one is refused.
    bool load(AccountTable& accounts, FileStamp& stamp, bool& missing, std::string& error,
              bool rereading = false) const;
    void note_outside_changes(const std::vector<Account>& before, const std::vector<Account>& after);

    std::filesystem::path file_;
    AccountTable table_;
    mutable FileStamp stamp_;
    OutsideChanges outside_;
    uint64_t rereads_ = 0;
    // Write-behind mode.
    std::unique_ptr<UsersFileWorker> worker_;
    Events events_;
    std::deque<std::pair<uint64_t, Change>> pending_;  // made in memory, not yet known to be written
    uint64_t last_seq_ = 0;
    bool file_problem_ = false;
};

}  // namespace wg
