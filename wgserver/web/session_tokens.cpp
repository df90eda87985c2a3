// Session tokens: what lets a page log on again after a dropped connection.
#include "wgserver/web/session_tokens.h"

#include <array>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace wg::web {

namespace {

constexpr std::size_t TOKEN_BYTES = 32;
constexpr std::size_t TOKEN_HEX = TOKEN_BYTES * 2;

std::string to_hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

std::string digest(std::string_view token) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    if (EVP_Digest(token.data(), token.size(), md.data(), &size, EVP_sha256(), nullptr) != 1) return {};
    return to_hex(md.data(), size);
}

bool well_formed(std::string_view token) {
    if (token.size() != TOKEN_HEX) return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string SessionTokens::issue(std::string_view user_id, Clock::time_point now) {
    prune(now);
    std::array<unsigned char, TOKEN_BYTES> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
    std::string token = to_hex(raw.data(), raw.size());
    std::string key = digest(token);
    if (key.empty()) return {};
    if (tokens_.size() >= max_tokens_) {
        // Full even after pruning: the least recently used token goes.
        auto oldest = tokens_.begin();
        for (auto it = tokens_.begin(); it != tokens_.end(); ++it)
            if (it->second.last_use < oldest->second.last_use) oldest = it;
        tokens_.erase(oldest);
    }
    tokens_[key] = Entry{std::string(user_id), now};
    return token;
}

std::optional<std::string> SessionTokens::redeem(std::string_view token, Clock::time_point now) {
    prune(now);
    if (!well_formed(token)) return std::nullopt;
    auto it = tokens_.find(digest(token));
    if (it == tokens_.end()) return std::nullopt;
    it->second.last_use = now;
    return it->second.user_id;
}

void SessionTokens::touch(std::string_view token, Clock::time_point now) {
    if (!well_formed(token)) return;
    auto it = tokens_.find(digest(token));
    if (it != tokens_.end()) it->second.last_use = now;
}

void SessionTokens::revoke(std::string_view token) {
    if (!well_formed(token)) return;
    tokens_.erase(digest(token));
}

std::size_t SessionTokens::revoke_user(std::string_view user_id) {
    std::size_t ended = 0;
    for (auto it = tokens_.begin(); it != tokens_.end();) {
        if (it->second.user_id == user_id) {
            it = tokens_.erase(it);
            ++ended;
        } else {
            ++it;
        }
    }
    return ended;
}

void SessionTokens::prune(Clock::time_point now) {
    for (auto it = tokens_.begin(); it != tokens_.end();) {
        if (now - it->second.last_use > idle_life_)
            it = tokens_.erase(it);
        else
            ++it;
    }
}

}  // namespace wg::web
