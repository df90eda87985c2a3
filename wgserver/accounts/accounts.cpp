// The host's user file: accounts with salted password hashes and rights.
#include "wgserver/accounts/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "gavry/host/host.h"
#include "wgserver/accounts/new_account_rules.h"
#include "wgserver/accounts/password_hash.h"
#include "wgserver/accounts/users_file_format.h"
#include "wgserver/accounts/users_file_lock.h"
#include "wgserver/accounts/users_file_worker.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/file_write.h"

namespace wg {

// Holds the accounts in memory over the user file and carries changes to both. The editing methods
// check their input, wrap the edit in a Change and give it to commit. Without a worker, modify
// applies it under the file lock and writes the file before memory follows. After write_behind,
// the change is made in memory at once, kept in pending_ and sent to the worker, whose results
// come back through worker_result. Rereads of the file note what others changed in outside_, until
// take_outside_changes collects it.
static_assert(ACCOUNT_FLAG_OPERATOR == HOST_FLAG_OPERATOR);
// 29 characters here against 30 bytes in the host; the build stops if the two drift apart.
static_assert(ACCOUNT_USER_ID_MAX + 1 == HOST_USER_ID_SIZE);

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Closes a descriptor on scope exit.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    // Not copyable: two owners would close the same number twice, and the second close could hit a
    // descriptor opened in between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// AccountStore

bool AccountStore::valid_user_id(std::string_view id) {
    if (id.empty() || id.size() > ACCOUNT_USER_ID_MAX || id[0] == '#') return false;
    for (char c : id) {
        auto u = static_cast<unsigned char>(c);
        // ':' separates the fields of an account's line, so an id holding one would be split when
        // read back.
        if (u < 0x21 || u > 0x7E || c == ':') return false;
    }
    return true;
}

const char* AccountStore::password_problem(std::string_view password) {
    if (password.empty()) return "the password is empty";
    // size() counts bytes, so letters that take two bytes in UTF-8 reach the limit at 64.
    if (password.size() > ACCOUNT_PASSWORD_MAX) return "the password is longer than 128 characters";
    // The length is given because a view made from the literal alone would end at its leading NUL
    // and be empty.
    if (password.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        return "the password holds a NUL, CR or LF character";
    return nullptr;
}

// Reads and parses into locals and sets accounts and stamp only at the end, so a failure leaves
// the caller's values alone. A file that does not exist is no error here: the result is true with
// `missing` set, and the caller must look at it before using the table. `rereading` is false when
// the store is opened and adds the checks for a file that was good before.
bool AccountStore::load(AccountTable& accounts, FileStamp& stamp, bool& missing, std::string& error,
                        bool rereading) const {
    missing = false;
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return true;
        }
        error = file_.string() + ": cannot open: " + errno_text(errno);
        return false;
    }
    // Owns the descriptor from here on, so each return below closes it.
    Fd guard(fd);
    struct stat st {};
    // Asks the open descriptor, not the path, so the stamp belongs to the file being read even if
    // another one takes over its name meanwhile.
    if (::fstat(fd, &st) != 0) {
        error = file_.string() + ": cannot stat: " + errno_text(errno);
        return false;
    }
    // open also succeeds on a directory when only reading.
    if (!S_ISREG(st.st_mode)) {
        error = file_.string() + ": not a regular file";
        return false;
    }
    // 077 covers every right of group and others: 0644 leaves 044 and is tightened, 0600 leaves 0
    // and is not touched.
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);  // best effort; every write makes it 0600
    std::string text;
    // Only a hint for the memory; the loop reads to the end whatever the size was.
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal came before any byte was read; the read is simply tried again.
            if (errno == EINTR) continue;
            error = file_.string() + ": cannot read: " + errno_text(errno);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    // A file that changed under a running server and now ends inside a line,
    // or holds nothing at all, is a write cut short far more often than an
    // edit: it is refused rather than taken for the accounts it still holds.
    if (rereading && text.empty()) {
        error = file_.string() + ": the file is empty now (a write cut short?)";
        return false;
    }
    if (rereading && text.back() != '\n') {
        error = file_.string() + ":" + std::to_string(std::count(text.begin(), text.end(), '\n') + 1) +
                ": the last line has no line end (a write cut short?)";
        return false;
    }
    std::vector<Account> parsed;
    if (!parse_users_file(file_.string(), text, parsed, error)) return false;
    accounts = AccountTable(std::move(parsed));
    stamp = stamp_of(st);
    return true;
}

// The stamp is taken after the replacement, so that the next look does not mistake this write for
// someone else's. If the stat fails, the write still counts as done and the stamp is a blank one.
bool AccountStore::write_file(const std::vector<Account>& accounts, FileStamp& stamp, std::string& error) const {
    if (!replace_file(file_, format_users_file(accounts), error)) return false;
    stamp = stamp_of(file_).value_or(FileStamp{});
    return true;
}

// Writes the table as it stands, with no lock and no reread of its own; open, which uses it, takes
// the lock first.
bool AccountStore::save(std::string& error) const { return write_file(table_.accounts(), stamp_, error); }

AccountStore::AccountStore(AccountStore&&) noexcept = default;
AccountStore& AccountStore::operator=(AccountStore&&) noexcept = default;
// The worker goes first: it writes what is waiting while the rest still stands.
AccountStore::~AccountStore() { worker_.reset(); }

// An existing file is read without the lock, which is taken only to create one. The second load
// sets `missing` afresh, and only if the file is still absent does save write the empty table.
std::optional<AccountStore> AccountStore::open(const std::filesystem::path& file, std::string& error) {
    AccountStore store;
    store.file_ = file;
    bool missing = false;
    if (!store.load(store.table_, store.stamp_, missing, error)) return std::nullopt;
    if (missing) {
        UsersFileLock lock;
        if (!lock.acquire(file, error)) return std::nullopt;
        // Another process may have created it meanwhile.
        if (!store.load(store.table_, store.stamp_, missing, error)) return std::nullopt;
        if (missing && !store.save(error)) return std::nullopt;
    }
    return store;
}

// With a worker, true means only that a look was asked for: table_ may still be old, and a problem
// with the file arrives later through worker_result.
bool AccountStore::refresh(std::string& error) {
    if (worker_) {
        // The file is the worker's: a look there, its result later.
        worker_->look();
        return true;
    }
    std::optional<FileStamp> now = stamp_of(file_);
    if (!now) {
        error = file_.string() + ": cannot stat: " + errno_text(errno);
        return false;
    }
    // An unchanged stamp spares the reading and parsing.
    if (*now == stamp_) return true;
    // Loaded into locals, so that a file that cannot be read or parsed leaves the present accounts
    // in force.
    AccountTable accounts;
    FileStamp stamp;
    bool missing = false;
    if (!load(accounts, stamp, missing, error, true)) return false;
    // The stat above still found it, so it went away between that and the open.
    if (missing) {
        error = file_.string() + ": the user file is gone";
        return false;
    }
    adopt_reread(std::move(accounts), stamp);
    return true;
}

void AccountStore::adopt_reread(AccountTable table, const FileStamp& stamp) {
    // Must come before the move below, as it compares the old table with the new one.
    note_outside_changes(table_.accounts(), table.accounts());
    table_ = std::move(table);
    stamp_ = stamp;
    ++rereads_;
}

// Matches accounts by lower-cased id and strikes each match from `old`, so what is left there was
// removed. With ann and bob before, and ann with other flags and cat after, ann goes to rights,
// cat is passed over and bob goes to removed. An id changed by hand therefore shows as a removal.
// Changes to attributes or must_change_password are not noted. `old` points into `before`, which
// must not change meanwhile.
void AccountStore::note_outside_changes(const std::vector<Account>& before, const std::vector<Account>& after) {
    std::unordered_map<std::string, const Account*> old;
    old.reserve(before.size());
    for (const Account& a : before) old.emplace(ascii_lowered(a.user_id), &a);
    for (const Account& a : after) {
        auto it = old.find(ascii_lowered(a.user_id));
        if (it == old.end()) continue;  // new: nobody is on with it
        const Account& was = *it->second;
        if (was.flags != a.flags || was.table_access != a.table_access) outside_.rights.push_back(a.user_id);
        if (was.password_hash != a.password_hash) outside_.passwords.push_back(a.user_id);
        old.erase(it);
    }
    for (const Account& a : before)
        if (old.count(ascii_lowered(a.user_id))) outside_.removed.push_back(a.user_id);
}

// Hands over the lists and leaves them empty, so each change is collected once.
AccountStore::OutsideChanges AccountStore::take_outside_changes() { return std::exchange(outside_, {}); }

// Applies the changes in order to the newest accounts and writes the file once. `refused` decides
// what a refusal does: when it is null, the first one ends the call with nothing written;
// otherwise its reason is collected and the rest go on. Of three changes with the second refused,
// the first and third are then still written.
bool AccountStore::modify(const std::deque<std::pair<uint64_t, Change>>& changes, std::vector<std::string>* refused,
                          std::string& error) {
    UsersFileLock lock;
    // Held over the reread, the changes and the write, so that no other holder of the lock can
    // write in between and have its work overwritten.
    if (!lock.acquire(file_, error)) return false;
    std::optional<FileStamp> on_disk = stamp_of(file_);
    // Someone else wrote the file since, so the changes go on top of that. What is reread here
    // stays adopted even if a change or the write fails later. If the file is gone, the table in
    // memory is kept and written anew.
    if (on_disk && *on_disk != stamp_) {
        AccountTable reread;
        FileStamp stamp;
        bool missing = false;
        if (!load(reread, stamp, missing, error, true)) return false;
        if (!missing) adopt_reread(std::move(reread), stamp);
    }
    // A copy: on error nothing changes in memory either.
    AccountTable accounts = table_;
    for (const auto& [seq, change] : changes) {
        std::string why;
        // A change that returns false must have left the table untouched, because the same copy
        // goes on to the next change and to the file.
        if (change(accounts, why)) continue;
        if (!refused) {
            error = why;
            return false;
        }
        refused->push_back(why);
    }
    FileStamp stamp;
    // Memory follows only after the write has succeeded.
    if (!write_file(accounts.accounts(), stamp, error)) return false;
    table_ = std::move(accounts);
    stamp_ = stamp;
    return true;
}

// Refusals do not make this fail: true means the file was written, even if each change in the
// batch was refused.
bool AccountStore::apply_batch(const std::deque<std::pair<uint64_t, Change>>& changes,
                               std::vector<std::string>& refused, std::string& error) {
    return modify(changes, &refused, error);
}

// The one way in for edits of a single account. Without a worker, true means the change is in the
// file. With one it means the change is made in memory and queued, and a later failure is told
// through events_.
bool AccountStore::commit(Change change, std::string& error) {
    // modify does not look at the number, so 0 does for a lone change.
    if (!worker_) return modify({{0, std::move(change)}}, nullptr, error);
    // Runs on table_ itself, not on a copy, so a change has to finish its checks before it alters
    // anything.
    if (!change(table_, error)) return false;
    // The same number goes to pending_ and to the worker, which lets worker_result tell what is
    // written. The copy here must come before the move in the next line.
    pending_.emplace_back(++last_seq_, change);
    worker_->change(last_seq_, std::move(change));
    return true;
}

// From here on the file belongs to the worker, which gets a store of its own with a copy of the
// table, so that the two do not share accounts. That store has no worker and writes through
// modify. The callback holds `this`, so the store must stay where it is while the worker lives.
void AccountStore::write_behind(std::function<void(std::function<void()>)> post, Events events) {
    events_ = std::move(events);
    AccountStore disk;
    disk.file_ = file_;
    disk.table_ = table_;
    disk.stamp_ = stamp_;
    worker_ = std::make_unique<UsersFileWorker>(std::move(disk), std::move(post),
                                                [this](UsersFileResult& result) { worker_result(result); });
}

// Later changes go straight through modify again. stamp_ has not followed the worker's writes, so
// after any of them the next modify or refresh finds another stamp and rereads the file. pending_
// can go, as no more results will come to shorten it.
void AccountStore::finish_writes() {
    worker_.reset();
    pending_.clear();
}

void AccountStore::look_for_changes() {
    if (worker_) {
        worker_->look();
        return;
    }
    std::string error;
    // A failure is told at each look that fails, but file_good only once, at the first good look
    // after one.
    if (!refresh(error)) {
        file_problem_ = true;
        if (events_.file_problem) events_.file_problem(error);
        return;
    }
    if (file_problem_ && events_.file_good) events_.file_good();
    file_problem_ = false;
    // Told again at each look until take_outside_changes empties the lists.
    if (!outside_.empty() && events_.outside_changes) events_.outside_changes();
}

// Runs `then` once the look is done: at once without a worker, otherwise from worker_result. It
// also runs when the look failed, so it must not take that for success.
void AccountStore::look_then(std::function<void()> then) {
    if (worker_) {
        worker_->look(std::move(then));
        return;
    }
    look_for_changes();
    then();
}

// Brings memory in line with what the worker did. Numbers in pending_ only rise, so dropping from
// the front is enough: with 5, 6 and 7 waiting and 6 written, 7 stays. The order matters: first
// the table, then the lists and events, and the waiting callbacks last, so that they see all of
// it.
void AccountStore::worker_result(UsersFileResult& result) {
    while (!pending_.empty() && pending_.front().first <= result.written_up_to) pending_.pop_front();
    if (result.reread) {
        // The file as it is now, with what was made here since on top.
        AccountTable old = std::exchange(table_, std::move(*result.reread));
        // Without this, changes made here but not yet written would vanish from memory when the
        // reread table takes over. A refusal is dropped at this point; the ones told to events_
        // come from result.refused.
        for (const auto& [seq, change] : pending_) {
            std::string ignored;
            change(table_, ignored);
        }
        // Accounts found before this call were in the old table, so pointers to them must not be
        // used any more.
        worker_->dispose(std::move(old));
        auto append = [](std::vector<std::string>& to, std::vector<std::string>& from) {
            to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
        };
        // Appended, not assigned, so that changes noted earlier and not yet collected are kept.
        append(outside_.removed, result.outside.removed);
        append(outside_.rights, result.outside.rights);
        append(outside_.passwords, result.outside.passwords);
    }
    for (const std::string& why : result.refused)
        if (events_.refused) events_.refused(why);
    if (!result.file_error.empty()) {
        file_problem_ = true;
        if (events_.file_problem) events_.file_problem(result.file_error);
    } else if (file_problem_) {
        file_problem_ = false;
        if (events_.file_good) events_.file_good();
    }
    if (!outside_.empty() && events_.outside_changes) events_.outside_changes();
    for (auto& then : result.then) then();
}

// Points into table_, so it must not be kept across a change or a reread; nullptr when there is no
// such account.
const Account* AccountStore::find(std::string_view user_id) const { return table_.find(user_id); }

std::vector<Account> AccountStore::all() const { return table_.accounts(); }

// Looks at the flag alone, so a locked operator counts as well.
bool AccountStore::has_operator() const {
    const std::vector<Account>& accounts = table_.accounts();
    return std::any_of(accounts.begin(), accounts.end(), [](const Account& a) { return a.is_operator(); });
}

namespace {

std::string no_such(std::string_view user_id) { return "no user \"" + std::string(user_id) + "\""; }

std::string invalid_id(std::string_view user_id) {
    return "user id \"" + std::string(user_id) +
           "\" is not valid (1 to 29 printable characters, no blanks or ':', not beginning with '#')";
}

}  // namespace

// The short form grants table access and does not ask for a new password.
bool AccountStore::add(std::string_view user_id, std::string_view password, uint32_t flags, std::string& error) {
    return add(user_id, password, flags, true, false, error);
}

// The cheap checks come first, so that a bad id or password costs no hashing.
bool AccountStore::add(std::string_view user_id, std::string_view password, uint32_t flags, bool table_access,
                       bool must_change_password, std::string& error) {
    if (!valid_user_id(user_id)) {
        error = invalid_id(user_id);
        return false;
    }
    if (const char* why = password_problem(password)) {
        error = why;
        return false;
    }
    if (const Account* old = find(user_id)) {  // early, before the costly hash; checked again under the lock
        error = "user \"" + old->user_id + "\" exists already";
        return false;
    }
    std::string hash = hash_password(password, error);
    // An empty hash is the sign of failure, with the reason in error.
    if (hash.empty()) return false;
    return add_hashed(user_id, hash, flags, table_access, must_change_password, error);
}

// For a hash made elsewhere. Whether the id is free is decided inside the change, since the table
// it meets there may be newer than the one seen here.
bool AccountStore::add_hashed(std::string_view user_id, std::string_view password_hash, uint32_t flags,
                              bool table_access, bool must_change_password, std::string& error) {
    if (!valid_user_id(user_id)) {
        error = invalid_id(user_id);
        return false;
    }
    if (!valid_hash_text(password_hash)) {
        error = "not a password hash";
        return false;
    }
    Account a;
    a.user_id = std::string(user_id);
    a.password_hash = std::string(password_hash);
    a.flags = flags;
    a.table_access = table_access;
    a.must_change_password = must_change_password;
    // The account is captured by value and copied in, because a change may run after this call has
    // returned and more than once: on table_, in the worker and again after a reread.
    return commit(
        [a](AccountTable& accounts, std::string& err) {
            if (const Account* old = accounts.find(a.user_id)) {
                err = "user \"" + old->user_id + "\" exists already";
                return false;
            }
            accounts.add(a);
            return true;
        },
        error);
}

// Makes an edit of one account into a change. The account is looked up again by id on whichever
// table the change meets, so the edit must use the Account it is given and own what it captures.
// It has no way to refuse; checks belong before the call.
template <class Edit>
bool AccountStore::modify_account(std::string_view user_id, Edit edit, std::string& error) {
    return commit(
        [id = std::string(user_id), edit](AccountTable& accounts, std::string& err) {
            Account* a = accounts.find(id);
            if (!a) {
                err = no_such(id);
                return false;
            }
            edit(*a);
            return true;
        },
        error);
}

bool AccountStore::remove(std::string_view user_id, std::string& error) {
    return commit(
        [id = std::string(user_id)](AccountTable& accounts, std::string& err) {
            if (accounts.remove(id)) return true;
            err = no_such(id);
            return false;
        },
        error);
}

// The new id has to pass the rule for new ids, not just valid_user_id as in add.
bool AccountStore::rename(std::string_view user_id, std::string_view new_id, std::string& error) {
    if (!valid_new_user_id(new_id)) {
        error = "\"" + std::string(new_id) + "\" is not a valid user id: " + USER_ID_RULE;
        return false;
    }
    return commit(
        [id = std::string(user_id), to = std::string(new_id)](AccountTable& accounts, std::string& err) {
            const Account* other = accounts.find(to);
            // Comparing keys lets an account change the case of its own id: for "bob" to "Bob",
            // find returns bob itself, which is not taken for a clash.
            if (other && AccountTable::key(other->user_id) != AccountTable::key(id)) {
                err = "user \"" + other->user_id + "\" exists already";
                return false;
            }
            if (accounts.rename(id, to)) return true;
            err = no_such(id);
            return false;
        },
        error);
}

// Reads the file and not table_, so changes the worker has yet to write do not show. A file that
// cannot be opened counts as empty text.
std::vector<std::string> AccountStore::ids_to_rename() const {
    std::ifstream in(file_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return wg::ids_to_rename(file_.string(), text);
}

// Keeps the account's must-change mark as it is. For an unknown user the false is of no account,
// as the call below refuses it.
bool AccountStore::set_password(std::string_view user_id, std::string_view password, std::string& error) {
    const Account* a = find(user_id);
    return set_password(user_id, password, a ? a->must_change_password : false, error);
}

bool AccountStore::set_password(std::string_view user_id, std::string_view password, bool must_change_password,
                                std::string& error) {
    if (const char* why = password_problem(password)) {
        error = why;
        return false;
    }
    // Asked before the costly hashing; the change asks again.
    if (!find(user_id)) {
        error = no_such(user_id);
        return false;
    }
    std::string hash = hash_password(password, error);
    if (hash.empty()) return false;
    return set_password_hash(user_id, hash, must_change_password, error);
}

bool AccountStore::set_password_hash(std::string_view user_id, std::string_view password_hash,
                                     bool must_change_password, std::string& error) {
    if (!valid_hash_text(password_hash)) {
        error = "not a password hash";
        return false;
    }
    // Hash and mark are set in one change, so the file does not get one without the other.
    return modify_account(
        user_id,
        [hash = std::string(password_hash), must_change_password](Account& a) {
            a.password_hash = hash;
            a.must_change_password = must_change_password;
        },
        error);
}

// Replaces all flags and does not add to them: an account with 0x18 set to 0x08 loses 0x10. To add
// one, pass the old flags along with it.
bool AccountStore::set_flags(std::string_view user_id, uint32_t flags, std::string& error) {
    return modify_account(
        user_id, [flags](Account& a) { a.flags = flags; }, error);
}

bool AccountStore::set_table_access(std::string_view user_id, bool access, std::string& error) {
    return modify_account(
        user_id, [access](Account& a) { a.table_access = access; }, error);
}

bool AccountStore::set_must_change(std::string_view user_id, bool must, std::string& error) {
    return modify_account(
        user_id, [must](Account& a) { a.must_change_password = must; }, error);
}

// nullopt stands for an unknown user as well as for an attribute that is not set, while one set to
// nothing gives an empty string. The result is a copy and outlives later changes.
std::optional<std::string> AccountStore::attribute(std::string_view user_id, std::string_view key) const {
    const Account* a = find(user_id);
    if (!a) return std::nullopt;
    auto it = a->attributes.find(key);
    if (it == a->attributes.end()) return std::nullopt;
    return it->second;
}

bool AccountStore::set_attribute(std::string_view user_id, std::string_view key, std::string_view value,
                                 std::string& error) {
    return edit_attributes(user_id, {{std::string(key), std::string(value)}}, error);
}

// nullopt as the value means remove; removing an attribute that is not there still succeeds.
bool AccountStore::clear_attribute(std::string_view user_id, std::string_view key, std::string& error) {
    return edit_attributes(user_id, {{std::string(key), std::nullopt}}, error);
}

// Makes all the edits or none. Names and values can be checked here at once, but the number of
// attributes depends on the account and is checked inside the change.
bool AccountStore::edit_attributes(std::string_view user_id, const AttributeEdits& edits, std::string& error) {
    for (const auto& [key, value] : edits) {
        if (!valid_attribute_key(key)) {
            error = "attribute name \"" + key + "\" is not 1 to 32 of a-z, 0-9, '_', '-', '.' beginning with a letter";
            return false;
        }
        if (const char* why = value ? attribute_value_problem(*value) : nullptr) {
            error = why;
            return false;
        }
    }
    return commit(
        [id = std::string(user_id), edits](AccountTable& accounts, std::string& err) {
            Account* a = accounts.find(id);
            if (!a) {
                err = no_such(id);
                return false;
            }
            // Edited as a copy, because the change may be running on table_ itself and must leave
            // the account alone if it is refused below.
            AccountAttributes attributes = a->attributes;
            for (const auto& [key, value] : edits) {
                if (value)
                    attributes.insert_or_assign(key, *value);
                else if (auto it = attributes.find(key); it != attributes.end())
                    attributes.erase(it);
            }
            // Counted after all the edits, so an account with 32 attributes can clear one and set
            // a new one in the same call, in either order.
            if (attributes.size() > ACCOUNT_ATTRIBUTES_MAX) {
                err = "user \"" + a->user_id + "\" would have more than 32 attributes";
                return false;
            }
            a->attributes = std::move(attributes);
            return true;
        },
        error);
}

// An unknown user goes through password_matches too, with an empty hash, instead of returning
// early. Bans and the must-change mark are not looked at here; that is left to the caller.
bool AccountStore::check_password(std::string_view user_id, std::string_view password) const {
    const Account* a = find(user_id);
    return password_matches(password, a ? std::string_view(a->password_hash) : std::string_view());
}

}  // namespace wg
