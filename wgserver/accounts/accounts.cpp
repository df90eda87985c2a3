// The host's user file: accounts with salted password hashes and rights.
#include "wgserver/accounts/accounts.h"

#include "gavry/host/host.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string.h>
#include <unordered_map>
#include <utility>

namespace wg {

static_assert(ACCOUNT_FLAG_OPERATOR == HOST_FLAG_OPERATOR);
static_assert(ACCOUNT_USER_ID_MAX + 1 == HOST_USER_ID_SIZE);

namespace {

constexpr const char* kHeader = "# wgserver user file\n";
constexpr const char* kHeaderFormat = "# USERID:HASH:FLAGS_HEX:ACCESS(0/1):MUSTCHANGE(0/1)[:key=value;...]\n";

std::string errno_text(int err) { return std::strerror(err); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_id(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string lower_id(std::string_view id) {
    std::string out(id);
    for (char& c : out) c = lower(c);
    return out;
}

// Closes a descriptor on scope exit.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A NUL-terminated copy of a secret, wiped on scope exit.
struct SecretCopy {
    std::string text;
    explicit SecretCopy(std::string_view s) : text(s) {}
    SecretCopy(const SecretCopy&) = delete;
    SecretCopy& operator=(const SecretCopy&) = delete;
    ~SecretCopy() { wipe(text); }
};

// struct crypt_data is large (about 32 KiB): kept on the heap, zeroed before
// use and wiped after, since its scratch space saw the password.
struct CryptData {
    std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();   // value-initialized: zero
    CryptData() = default;
    CryptData(const CryptData&) = delete;
    CryptData& operator=(const CryptData&) = delete;
    ~CryptData() { explicit_bzero(data.get(), sizeof(crypt_data)); }
};

bool constant_time_equal(std::string_view a, std::string_view b) {
    // The length of a hash is no secret (it follows from its setting).
    if (a.size() != b.size()) return false;
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return diff == 0;
}

// crypt_r's result, or an empty string when it fails (libxcrypt returns a
// "*"-token or NULL then).
std::string crypt_with(std::string_view password, const char* setting) {
    SecretCopy pw(password);
    CryptData cd;
    const char* out = crypt_r(pw.text.c_str(), setting, cd.data.get());
    if (out == nullptr || out[0] == '*') return {};
    return out;
}

bool make_hash(std::string_view password, std::string& hash, std::string& error) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    errno = 0;
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
        error = "cannot make a yescrypt salt: " + errno_text(errno ? errno : EINVAL);
        return false;
    }
    hash = crypt_with(password, setting);
    if (hash.empty()) {
        error = "cannot hash the password (yescrypt through crypt_r failed)";
        return false;
    }
    return true;
}

// A hash no password matches in practice, so that an unknown user id costs
// the same yescrypt run as a known one.
const std::string& dummy_hash() {
    static const std::string hash = [] {
        std::string h, err;
        std::string pw = random_password();
        if (!make_hash(pw, h, err)) h = "$y$j9T$AAAAAAAAAAAAAAAAAAAAA.$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
        wipe(pw);
        return h;
    }();
    return hash;
}

bool valid_hash_text(std::string_view h) {
    if (h.empty()) return false;
    for (char c : h)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E || c == ':') return false;
    return h[0] == '$' || h[0] == '!' || h[0] == '*';
}

bool parse_hex(std::string_view s, uint32_t& out) {
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

bool parse_bit(std::string_view s, bool& out) {
    if (s == "0") out = false;
    else if (s == "1") out = true;
    else return false;
    return true;
}

std::string format_line(const Account& a) {
    char flags[9];
    std::snprintf(flags, sizeof flags, "%08X", static_cast<unsigned>(a.flags));
    std::string line;
    line.reserve(a.user_id.size() + a.password_hash.size() + 16);
    line += a.user_id;
    line += ':';
    line += a.password_hash;
    line += ':';
    line += flags;
    line += ':';
    line += a.table_access ? '1' : '0';
    line += ':';
    line += a.must_change_password ? '1' : '0';
    if (!a.attributes.empty()) {
        line += ':';
        line += encode_attributes(a.attributes);
    }
    line += '\n';
    return line;
}

// Parses the user file's text; errors read "FILE:LINE: ...".
bool parse_file(const std::string& name, std::string_view text, std::vector<Account>& out, std::string& error) {
    std::vector<Account> accounts;
    std::vector<std::size_t> line_of;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;

        auto fail = [&](const std::string& what) {
            error = name + ":" + std::to_string(line_no) + ": " + what;
            return false;
        };
        std::vector<std::string_view> fields;
        std::size_t start = 0;
        while (true) {
            std::size_t colon = line.find(':', start);
            if (colon == std::string_view::npos) {
                fields.push_back(line.substr(start));
                break;
            }
            fields.push_back(line.substr(start, colon - start));
            start = colon + 1;
        }
        if (fields.size() != 5 && fields.size() != 6)
            return fail("expected 5 fields USERID:HASH:FLAGS_HEX:ACCESS:MUSTCHANGE and perhaps a sixth of "
                        "attributes, found " + std::to_string(fields.size()));
        Account a;
        if (!AccountStore::valid_user_id(fields[0]))
            return fail("user id \"" + std::string(fields[0]) +
                        "\" is not valid (1 to 29 printable characters, no blanks or ':')");
        a.user_id = std::string(fields[0]);
        if (!valid_hash_text(fields[1]))
            return fail("password hash of \"" + a.user_id +
                        "\" is not a crypt hash (it begins with '$', or '!' or '*' when locked)");
        a.password_hash = std::string(fields[1]);
        if (!parse_hex(fields[2], a.flags))
            return fail("flags of \"" + a.user_id + "\" are not 1 to 8 hex digits: \"" + std::string(fields[2]) + "\"");
        if (!parse_bit(fields[3], a.table_access))
            return fail("table access of \"" + a.user_id + "\" is not 0 or 1: \"" + std::string(fields[3]) + "\"");
        if (!parse_bit(fields[4], a.must_change_password))
            return fail("must-change flag of \"" + a.user_id + "\" is not 0 or 1: \"" + std::string(fields[4]) + "\"");
        std::string attribute_error;
        if (fields.size() == 6 && !decode_attributes(fields[5], a.attributes, attribute_error))
            return fail("attributes of \"" + a.user_id + "\": " + attribute_error);
        for (std::size_t i = 0; i < accounts.size(); ++i)
            if (same_id(accounts[i].user_id, a.user_id))
                return fail("user id \"" + a.user_id + "\" repeats \"" + accounts[i].user_id + "\" of line " +
                            std::to_string(line_of[i]) + " (ids are unique ignoring case)");
        accounts.push_back(std::move(a));
        line_of.push_back(line_no);
    }
    out = std::move(accounts);
    return true;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::filesystem::path parent_dir(const std::filesystem::path& file) {
    std::filesystem::path dir = file.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

// Writes data to a temporary file (mode 0600) beside `target`, fsyncs it,
// renames it over target and fsyncs the directory.
bool replace_file(const std::filesystem::path& target, std::string_view data, std::string& error) {
    std::string tmpl = (parent_dir(target) / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);   // mode 0600
    if (fd < 0) {
        error = "cannot create a temporary file beside " + target.string() + ": " + errno_text(errno);
        return false;
    }
    Fd guard(fd);
    auto fail = [&](const std::string& what) {
        int err = errno;
        ::unlink(tmpl.c_str());
        error = what + " " + tmpl + ": " + errno_text(err);
        return false;
    };
    if (::fchmod(fd, 0600) != 0) return fail("cannot set mode 0600 on");
    if (!write_all(fd, data)) return fail("cannot write");
    if (::fsync(fd) != 0) return fail("cannot fsync");
    if (::close(fd) != 0) {
        guard.fd = -1;
        return fail("cannot close");
    }
    guard.fd = -1;
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        error = "cannot rename " + tmpl + " to " + target.string() + ": " + errno_text(err);
        return false;
    }
    int dfd = ::open(parent_dir(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);   // best effort: the rename is done either way
        ::close(dfd);
    }
    return true;
}

// An exclusive flock on FILE.lock for the span of one change.
class WriteLock {
public:
    bool acquire(const std::filesystem::path& file, std::string& error) {
        std::string lock = file.string() + ".lock";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error = "cannot open the lock file " + lock + ": " + errno_text(errno);
            return false;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error = "cannot lock " + lock + ": " + errno_text(errno);
            return false;
        }
        return true;
    }
    ~WriteLock() {
        if (fd_ >= 0) ::close(fd_);   // releases the lock
    }

private:
    int fd_ = -1;
};

}  // namespace

void wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

std::string random_password() {
    // No 0/O/o, 1/l/I/i: 54 characters, 16 of them about 92 bits.
    static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";
    constexpr unsigned limit = 256 - 256 % alphabet.size();   // reject bytes above: no bias
    std::string out;
    out.reserve(16);
    unsigned char buf[64];
    while (out.size() < 16) {
        ssize_t n = ::getrandom(buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            explicit_bzero(buf, sizeof buf);
            throw std::runtime_error("getrandom failed: " + errno_text(errno));
        }
        for (ssize_t i = 0; i < n && out.size() < 16; ++i)
            if (buf[i] < limit) out += alphabet[buf[i] % alphabet.size()];
    }
    explicit_bzero(buf, sizeof buf);
    return out;
}

// ---------------------------------------------------------------------------
// AccountStore

bool AccountStore::valid_user_id(std::string_view id) {
    if (id.empty() || id.size() > ACCOUNT_USER_ID_MAX || id[0] == '#') return false;
    for (char c : id) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E || c == ':') return false;
    }
    return true;
}

const char* AccountStore::password_problem(std::string_view password) {
    if (password.empty()) return "the password is empty";
    if (password.size() > ACCOUNT_PASSWORD_MAX) return "the password is longer than 128 characters";
    if (password.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        return "the password holds a NUL, CR or LF character";
    return nullptr;
}

bool AccountStore::load(std::vector<Account>& accounts, Stamp& stamp, bool& missing, std::string& error,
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
    Fd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = file_.string() + ": cannot stat: " + errno_text(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = file_.string() + ": not a regular file";
        return false;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);   // best effort; every write makes it 0600
    std::string text;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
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
    if (!parse_file(file_.string(), text, accounts, error)) return false;
    stamp = Stamp{st.st_dev, st.st_ino, st.st_size,
                  static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    return true;
}

bool AccountStore::write_file(const std::vector<Account>& accounts, Stamp& stamp, std::string& error) const {
    std::string text = kHeader;
    text += kHeaderFormat;
    for (const Account& a : accounts) text += format_line(a);
    if (!replace_file(file_, text, error)) return false;
    struct stat st {};
    if (::stat(file_.c_str(), &st) == 0)
        stamp = Stamp{st.st_dev, st.st_ino, st.st_size,
                      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    else
        stamp = Stamp{};
    return true;
}

bool AccountStore::save(std::string& error) const { return write_file(accounts_, stamp_, error); }

std::optional<AccountStore> AccountStore::open(const std::filesystem::path& file, std::string& error) {
    AccountStore store;
    store.file_ = file;
    bool missing = false;
    if (!store.load(store.accounts_, store.stamp_, missing, error)) return std::nullopt;
    if (missing) {
        WriteLock lock;
        if (!lock.acquire(file, error)) return std::nullopt;
        // Another process may have created it meanwhile.
        if (!store.load(store.accounts_, store.stamp_, missing, error)) return std::nullopt;
        if (missing && !store.save(error)) return std::nullopt;
    }
    return store;
}

bool AccountStore::refresh(std::string& error) {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) {
        error = file_.string() + ": cannot stat: " + errno_text(errno);
        return false;
    }
    Stamp now{st.st_dev, st.st_ino, st.st_size,
              static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    if (now == stamp_) return true;
    std::vector<Account> accounts;
    Stamp stamp;
    bool missing = false;
    if (!load(accounts, stamp, missing, error, true)) return false;
    if (missing) {
        error = file_.string() + ": the user file is gone";
        return false;
    }
    note_outside_changes(accounts_, accounts);
    accounts_ = std::move(accounts);
    stamp_ = stamp;
    return true;
}

void AccountStore::note_outside_changes(const std::vector<Account>& before, const std::vector<Account>& after) {
    std::unordered_map<std::string, const Account*> old;
    old.reserve(before.size());
    for (const Account& a : before) old.emplace(lower_id(a.user_id), &a);
    for (const Account& a : after) {
        auto it = old.find(lower_id(a.user_id));
        if (it == old.end()) continue;   // new: nobody is on with it
        const Account& was = *it->second;
        if (was.flags != a.flags || was.table_access != a.table_access) outside_.rights.push_back(a.user_id);
        if (was.password_hash != a.password_hash) outside_.passwords.push_back(a.user_id);
        old.erase(it);
    }
    for (const Account& a : before)
        if (old.count(lower_id(a.user_id))) outside_.removed.push_back(a.user_id);
}

AccountStore::OutsideChanges AccountStore::take_outside_changes() { return std::exchange(outside_, {}); }

template <class Change>
bool AccountStore::modify(Change&& change, std::string& error) {
    WriteLock lock;
    if (!lock.acquire(file_, error)) return false;
    std::vector<Account> accounts = accounts_;
    Stamp stamp = stamp_;
    struct stat st {};
    bool exists = ::stat(file_.c_str(), &st) == 0;
    Stamp on_disk{};
    if (exists)
        on_disk = Stamp{st.st_dev, st.st_ino, st.st_size,
                        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    if (exists && on_disk != stamp_) {
        bool missing = false;
        if (!load(accounts, stamp, missing, error, true)) return false;
        note_outside_changes(accounts_, accounts);
    }
    if (!change(accounts, error)) return false;
    if (!write_file(accounts, stamp, error)) return false;
    accounts_ = std::move(accounts);
    stamp_ = stamp;
    return true;
}

const Account* AccountStore::find(std::string_view user_id) const {
    for (const Account& a : accounts_)
        if (same_id(a.user_id, user_id)) return &a;
    return nullptr;
}

std::vector<Account> AccountStore::all() const { return accounts_; }

bool AccountStore::has_operator() const {
    return std::any_of(accounts_.begin(), accounts_.end(), [](const Account& a) { return a.is_operator(); });
}

namespace {

Account* find_in(std::vector<Account>& accounts, std::string_view user_id) {
    for (Account& a : accounts)
        if (same_id(a.user_id, user_id)) return &a;
    return nullptr;
}

std::string no_such(std::string_view user_id) { return "no user \"" + std::string(user_id) + "\""; }

std::string invalid_id(std::string_view user_id) {
    return "user id \"" + std::string(user_id) +
           "\" is not valid (1 to 29 printable characters, no blanks or ':', not beginning with '#')";
}

}  // namespace

bool AccountStore::add(std::string_view user_id, std::string_view password, uint32_t flags, std::string& error) {
    return add(user_id, password, flags, true, false, error);
}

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
    if (const Account* old = find(user_id)) {   // early, before the costly hash; checked again under the lock
        error = "user \"" + old->user_id + "\" exists already";
        return false;
    }
    std::string hash = hash_password(password, error);
    if (hash.empty()) return false;
    return add_hashed(user_id, hash, flags, table_access, must_change_password, error);
}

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
    return modify(
        [&](std::vector<Account>& accounts, std::string& err) {
            if (Account* old = find_in(accounts, user_id)) {
                err = "user \"" + old->user_id + "\" exists already";
                return false;
            }
            accounts.push_back(a);
            return true;
        },
        error);
}

template <class Edit>
bool AccountStore::modify_account(std::string_view user_id, Edit&& edit, std::string& error) {
    return modify(
        [&](std::vector<Account>& accounts, std::string& err) {
            Account* a = find_in(accounts, user_id);
            if (!a) {
                err = no_such(user_id);
                return false;
            }
            edit(*a);
            return true;
        },
        error);
}

bool AccountStore::remove(std::string_view user_id, std::string& error) {
    return modify(
        [&](std::vector<Account>& accounts, std::string& err) {
            auto it = std::find_if(accounts.begin(), accounts.end(),
                                   [&](const Account& a) { return same_id(a.user_id, user_id); });
            if (it == accounts.end()) {
                err = no_such(user_id);
                return false;
            }
            accounts.erase(it);
            return true;
        },
        error);
}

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
    return modify_account(
        user_id,
        [&](Account& a) {
            a.password_hash = std::string(password_hash);
            a.must_change_password = must_change_password;
        },
        error);
}

bool AccountStore::set_flags(std::string_view user_id, uint32_t flags, std::string& error) {
    return modify_account(user_id, [&](Account& a) { a.flags = flags; }, error);
}

bool AccountStore::set_table_access(std::string_view user_id, bool access, std::string& error) {
    return modify_account(user_id, [&](Account& a) { a.table_access = access; }, error);
}

bool AccountStore::set_must_change(std::string_view user_id, bool must, std::string& error) {
    return modify_account(user_id, [&](Account& a) { a.must_change_password = must; }, error);
}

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

bool AccountStore::clear_attribute(std::string_view user_id, std::string_view key, std::string& error) {
    return edit_attributes(user_id, {{std::string(key), std::nullopt}}, error);
}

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
    return modify(
        [&](std::vector<Account>& accounts, std::string& err) {
            Account* a = find_in(accounts, user_id);
            if (!a) {
                err = no_such(user_id);
                return false;
            }
            AccountAttributes attributes = a->attributes;
            for (const auto& [key, value] : edits) {
                if (value)
                    attributes.insert_or_assign(key, *value);
                else if (auto it = attributes.find(key); it != attributes.end())
                    attributes.erase(it);
            }
            if (attributes.size() > ACCOUNT_ATTRIBUTES_MAX) {
                err = "user \"" + a->user_id + "\" would have more than 32 attributes";
                return false;
            }
            a->attributes = std::move(attributes);
            return true;
        },
        error);
}

bool AccountStore::check_password(std::string_view user_id, std::string_view password) const {
    const Account* a = find(user_id);
    return password_matches(password, a ? std::string_view(a->password_hash) : std::string_view());
}

bool password_matches(std::string_view password, std::string_view stored_hash) {
    bool usable = !stored_hash.empty() && stored_hash[0] == '$' &&
                  stored_hash.find('\0') == std::string_view::npos &&
                  password.find('\0') == std::string_view::npos && password.size() <= 4 * ACCOUNT_PASSWORD_MAX;
    const std::string setting = usable ? std::string(stored_hash) : dummy_hash();
    std::string result = crypt_with(password.substr(0, std::min(password.size(), 4 * ACCOUNT_PASSWORD_MAX)),
                                    setting.c_str());
    bool equal = !result.empty() && constant_time_equal(result, setting);
    return usable && equal;
}

std::string hash_password(std::string_view password, std::string& error) {
    if (const char* why = AccountStore::password_problem(password)) {
        error = why;
        return {};
    }
    std::string hash;
    if (!make_hash(password, hash, error)) return {};
    return hash;
}

SharedSecret share_secret(std::string& secret) {
    std::shared_ptr<std::string> shared(new std::string(secret), [](std::string* s) {
        wipe(*s);
        delete s;
    });
    wipe(secret);
    return shared;
}

// ---------------------------------------------------------------------------
// First start

EnsureOperator ensure_operator(AccountStore& store, const std::filesystem::path& secret_file, std::string& message) {
    message.clear();
    std::string error;
    if (!store.refresh(error)) {
        message = error;
        return EnsureOperator::failed;
    }
    if (store.has_operator()) return EnsureOperator::present;
    if (const Account* taken = store.find(FIRST_OPERATOR_ID)) {
        message = "There is no operator account, and the user id \"" + taken->user_id +
                  "\" is taken by a user without operator rights; make an operator with `wgserver user op NAME`.";
        return EnsureOperator::failed;
    }
    std::string password = random_password();
    std::string secret = std::string("user: ") + FIRST_OPERATOR_ID + "\npassword: " + password + "\n";
    // The secret first: an account whose password nobody knows would be worse
    // than none, since it would stop the next start from making one.
    bool written = replace_file(secret_file, secret, error);
    wipe(secret);
    if (!written) {
        wipe(password);
        message = "Cannot write the first operator's password: " + error;
        return EnsureOperator::failed;
    }
    bool added = store.add(FIRST_OPERATOR_ID, password, ACCOUNT_FLAG_OPERATOR, true, true, error);
    wipe(password);
    if (!added) {
        ::unlink(secret_file.c_str());
        message = "Cannot create the first operator account: " + error;
        return EnsureOperator::failed;
    }
    std::error_code ec;
    std::filesystem::path shown = std::filesystem::absolute(secret_file, ec);
    if (ec) shown = secret_file;
    message = std::string("No operator account: created the operator \"") + FIRST_OPERATOR_ID +
              "\". Its password is in " + shown.string() +
              " (readable by this user only). Log on as " + FIRST_OPERATOR_ID +
              ", choose a new password when asked, then delete that file.";
    return EnsureOperator::created;
}

// ---------------------------------------------------------------------------
// Log-on throttling

std::chrono::milliseconds LoginThrottle::wait_left(const std::string& key, Clock::time_point now) const {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.failures == 0) return std::chrono::milliseconds(0);
    const Entry& e = it->second;
    if (now - e.last >= settings_.forget) return std::chrono::milliseconds(0);
    std::chrono::milliseconds wait = settings_.first;
    for (unsigned i = 1; i < e.failures && wait < settings_.cap; ++i) wait *= 2;
    wait = std::min(wait, settings_.cap);
    auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - e.last);
    return passed >= wait ? std::chrono::milliseconds(0) : wait - passed;
}

void LoginThrottle::bump(const std::string& key, Clock::time_point now) {
    Entry& e = entries_[key];
    if (e.failures != 0 && now - e.last >= settings_.forget) e.failures = 0;
    if (e.failures < 64) ++e.failures;
    e.last = now;
}

void LoginThrottle::prune(Clock::time_point now) {
    if (entries_.size() <= settings_.max_entries) return;
    for (auto it = entries_.begin(); it != entries_.end();)
        it = (now - it->second.last >= settings_.forget) ? entries_.erase(it) : std::next(it);
    while (entries_.size() > settings_.max_entries) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        entries_.erase(oldest);
    }
}

void LoginThrottle::failed(std::string_view user_id, std::string_view address, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!user_id.empty()) bump("u:" + lower_id(user_id), now);
    if (!address.empty()) bump("a:" + std::string(address), now);
    prune(now);
}

void LoginThrottle::succeeded(std::string_view user_id, std::string_view address) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase("u:" + lower_id(user_id));
    entries_.erase("a:" + std::string(address));
}

std::chrono::milliseconds LoginThrottle::delay(std::string_view user_id, std::string_view address,
                                               Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto by_user = user_id.empty() ? std::chrono::milliseconds(0) : wait_left("u:" + lower_id(user_id), now);
    auto by_address = address.empty() ? std::chrono::milliseconds(0) : wait_left("a:" + std::string(address), now);
    return std::max(by_user, by_address);
}

std::size_t LoginThrottle::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace wg
