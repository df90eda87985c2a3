// Password hashing with yescrypt through crypt(3): the costly halves of the
// account store's password work, as pure functions that any thread may call.
#include "wgserver/accounts/password_hash.h"

#include <crypt.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wgserver/accounts/accounts.h"
#include "wgserver/accounts/secrets.h"

namespace wg {

namespace {

// A NUL-terminated copy of a secret, wiped on scope exit.
struct SecretCopy {
    std::string text;
    explicit SecretCopy(std::string_view s) : text(s) {}
    SecretCopy(const SecretCopy&) = delete;
    SecretCopy& operator=(const SecretCopy&) = delete;
    ~SecretCopy() { wipe(text); }
};

// struct crypt_data is large (about 32 KiB): mapped for each use (the kernel
// gives it zeroed) rather than taken from the heap, where every hashing
// thread would keep a freed block of that size after a burst of log-ons.
// Wiped before it goes back, since its scratch space saw the password.
struct CryptData {
    crypt_data* data = nullptr;
    CryptData() {
        void* mapped = ::mmap(nullptr, sizeof(crypt_data), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) data = static_cast<crypt_data*>(mapped);
    }
    CryptData(const CryptData&) = delete;
    CryptData& operator=(const CryptData&) = delete;
    ~CryptData() {
        if (!data) return;
        explicit_bzero(data, sizeof(crypt_data));
        ::munmap(data, sizeof(crypt_data));
    }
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
    if (!cd.data) return {};
    const char* out = crypt_r(pw.text.c_str(), setting, cd.data);
    if (out == nullptr || out[0] == '*') return {};
    return out;
}

bool make_hash(std::string_view password, std::string& hash, std::string& error) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    errno = 0;
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
        error = std::string("cannot make a yescrypt salt: ") + std::strerror(errno ? errno : EINVAL);
        return false;
    }
    hash = crypt_with(password, setting);
    if (hash.empty()) {
        error = "cannot hash the password (yescrypt through crypt_r failed)";
        return false;
    }
    return true;
}

constexpr std::string_view DUMMY_PASSWORD = "no account has this password";

// A hash of the same cost as the real ones, so that an unknown user id costs
// the same yescrypt run as a known one. Its password needs no secrecy: the
// answer for an unknown id is no whatever matches. When it cannot be made,
// it is a fixed text (and `error` says why).
struct DummyHash {
    std::string hash;
    std::string error;
};

const DummyHash& dummy() {
    static const DummyHash dummy = [] {
        DummyHash d;
        if (!make_hash(DUMMY_PASSWORD, d.hash, d.error))
            d.hash = "$y$j9T$AAAAAAAAAAAAAAAAAAAAA.$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
        return d;
    }();
    return dummy;
}

const std::string& dummy_hash() { return dummy().hash; }

}  // namespace

bool password_matches(std::string_view password, std::string_view stored_hash) {
    bool usable = !hash_is_locked(stored_hash) && stored_hash.find('\0') == std::string_view::npos &&
                  password.find('\0') == std::string_view::npos && password.size() <= 4 * ACCOUNT_PASSWORD_MAX;
    const std::string setting = usable ? std::string(stored_hash) : dummy_hash();
    std::string result =
        crypt_with(password.substr(0, std::min(password.size(), 4 * ACCOUNT_PASSWORD_MAX)), setting.c_str());
    bool equal = !result.empty() && constant_time_equal(result, setting);
    return usable && equal;
}

bool hashing_works(std::string& error) {
    const DummyHash& d = dummy();
    if (!d.error.empty()) {
        error = "password hashing does not work on this system: " + d.error;
        return false;
    }
    if (!password_matches(DUMMY_PASSWORD, d.hash)) {
        error = "password hashing does not work on this system: a yescrypt hash just made does not match its password";
        return false;
    }
    return true;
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

}  // namespace wg
