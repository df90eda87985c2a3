// Secrets in memory: passwords wiped after use, shared between threads in
// one wiped copy, and new random passwords.
#include "wgserver/accounts/secrets.h"

#include <string.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace wg {

void wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

SharedSecret share_secret(std::string& secret) {
    std::shared_ptr<std::string> shared(new std::string(secret), [](std::string* s) {
        wipe(*s);
        delete s;
    });
    wipe(secret);
    return shared;
}

std::optional<std::string> random_password(std::string& error) {
    // No 0/O/o, 1/l/I/i: 54 characters, 16 of them about 92 bits.
    static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";
    constexpr unsigned limit = 256 - 256 % alphabet.size();  // reject bytes above: no bias
    std::string out;
    out.reserve(16);
    unsigned char buf[64];
    while (out.size() < 16) {
        ssize_t n = ::getrandom(buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("no random bytes from the system (getrandom): ") + std::strerror(errno);
            explicit_bzero(buf, sizeof buf);
            wipe(out);
            return std::nullopt;
        }
        for (ssize_t i = 0; i < n && out.size() < 16; ++i)
            if (buf[i] < limit) out += alphabet[buf[i] % alphabet.size()];
    }
    explicit_bzero(buf, sizeof buf);
    return out;
}

}  // namespace wg
