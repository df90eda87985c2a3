// Session tokens: what lets a page log on again after a dropped connection.
#include "wgserver/web/session_tokens.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace wg::web {

namespace {

constexpr std::size_t NONCE_BYTES = 8;
// Size of a key drawn here, the least mac() accepts, and the exact size load_session_key() expects
// in the file, where it takes 64 hex digits.
constexpr std::size_t KEY_BYTES = 32;
// Counted in bytes of the id itself, so the USER part of a token may run to 128 hex digits. Both
// issue() and redeem() hold to it.
constexpr std::size_t USER_MAX = 64;

// High nibble first: the byte 0xAF becomes "af". Lower case matters, as from_hex() refuses
// capitals and redeem() compares the MAC as text.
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

std::string to_hex(std::string_view text) {
    return to_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Lower-case hex only, an even count of digits; nothing otherwise.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Each pair of digits builds one byte: "4a" gives 4, then 4 * 16 + 10 = 74, the letter J.
        unsigned value = 0;
        for (char c : hex.substr(i, 2)) {
            if (c >= '0' && c <= '9')
                value = value * 16 + static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
            else
                return std::nullopt;
        }
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// SHA-256 of the whole token as 64 hex digits, the key of both tokens_ and ended_; empty when the
// hash fails.
std::string digest(std::string_view token) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    if (EVP_Digest(token.data(), token.size(), md.data(), &size, EVP_sha256(), nullptr) != 1) return {};
    return to_hex(md.data(), size);
}

// Unix time, because an expiry travels inside the token and must mean the same to another process.
// Idle times stay on the steady clock, which clock changes do not move.
int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Draws a random key so that tokens work without set_key(). If no random bytes come, key_ stays
// empty, mac() then returns nothing, and issue() and redeem() refuse everything.
SessionTokens::SessionTokens(std::chrono::seconds idle_life, std::size_t max_tokens, std::chrono::seconds life)
    : idle_life_(idle_life), max_tokens_(max_tokens), life_(life) {
    std::array<unsigned char, KEY_BYTES> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) == 1) key_.assign(raw.begin(), raw.end());
    OPENSSL_cleanse(raw.data(), raw.size());
}

// Tokens signed under the earlier key or room name stop passing redeem(), since their MAC no
// longer matches. The old key's bytes are wiped before the new one is copied in.
void SessionTokens::set_key(std::string_view key, std::string_view room) {
    OPENSSL_cleanse(key_.data(), key_.size());
    key_ = key;
    room_ = room;
}

// Returns the HMAC as 64 hex digits, or an empty string for a short key or a failed HMAC. Callers
// must treat empty as a refusal, never as a tag to compare.
std::string SessionTokens::mac(std::string_view signed_part) const {
    if (key_.size() < KEY_BYTES) return {};
    // The room is signed too: a token of another room sharing the key is none of this one's.
    const std::string message = std::string(signed_part) + '\n' + room_;
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), md.data(), &size))
        return {};
    return to_hex(md.data(), size);
}

// Signs a new token and records it under its digest. The result is also empty for an empty or
// overlong user id, or when there is no usable key.
std::string SessionTokens::issue(std::string_view user_id, Clock::time_point now) {
    prune(now);
    std::array<unsigned char, NONCE_BYTES> nonce{};
    if (user_id.empty() || user_id.size() > USER_MAX || RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        return {};
    // The expiry is fixed at issue: redeem() and touch() renew the idle time only, so a token in
    // constant use still dies after life_.
    const int64_t expiry = wall_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(life_).count();
    // The user id goes in as hex so that a dot in it cannot upset the split in redeem(): "bob"
    // becomes 626f62.
    const std::string signed_part =
        to_hex(nonce.data(), nonce.size()) + "." + std::to_string(expiry) + "." + to_hex(user_id);
    const std::string tag = mac(signed_part);
    if (tag.empty()) return {};
    std::string token = signed_part + "." + tag;
    std::string key = digest(token);
    if (key.empty()) return {};
    if (tokens_.size() >= max_tokens_) {
        // Full even after pruning: the least recently used token goes.
        auto oldest = tokens_.begin();
        for (auto it = tokens_.begin(); it != tokens_.end(); ++it)
            if (it->second.last_use < oldest->second.last_use) oldest = it;
        // Its signature is still good, so dropping the entry alone would let redeem() take it back
        // in. end() comes before the erase because it is handed a reference to the key inside that
        // entry.
        end(oldest->first, oldest->second.expiry_ms);
        tokens_.erase(oldest);
    }
    tokens_[key] = Entry{std::string(user_id), now, expiry};
    return token;
}

// Checks form, then signature, then expiry, then the user's cut-off and the ended tokens. Nothing
// read from the token is acted on until its MAC has matched.
std::optional<std::string> SessionTokens::redeem(std::string_view token, Clock::time_point now) {
    prune(now);
    // NONCE.EXPIRY.USER.MAC, each part of its form.
    std::array<std::string_view, 4> parts;
    std::string_view rest = token;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The first three parts must each end at a dot; the last takes all that remains, so a
        // surplus dot lands in the MAC part and fails the comparison.
        const std::size_t dot = i + 1 < parts.size() ? rest.find('.') : std::string_view::npos;
        if (i + 1 < parts.size() && dot == std::string_view::npos) return std::nullopt;
        parts[i] = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    int64_t expiry = 0;
    auto [end_at, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), expiry);
    std::optional<std::string> user = from_hex(parts[2]);
    if (parts[0].size() != NONCE_BYTES * 2 || !from_hex(parts[0]) || ec != std::errc() ||
        end_at != parts[1].data() + parts[1].size() || !user || user->empty() || user->size() > USER_MAX)
        return std::nullopt;
    // Signs the text exactly as received, less the MAC and the dot before it: 65 characters for a
    // full 64-digit MAC. The split above found three dots, so the subtraction cannot wrap.
    const std::string tag = mac(token.substr(0, token.size() - parts[3].size() - 1));
    // An empty tag is refused first, or an empty MAC part would match it when there is no key.
    // Lengths must agree before CRYPTO_memcmp, whose time does not depend on where the bytes
    // differ.
    if (tag.empty() || tag.size() != parts[3].size() || CRYPTO_memcmp(tag.data(), parts[3].data(), tag.size()) != 0)
        return std::nullopt;
    // A token carries no issue time, so it is worked back from the expiry; this relies on the
    // issuing core using the same life_.
    const int64_t issued = expiry - std::chrono::duration_cast<std::chrono::milliseconds>(life_).count();
    if (expiry <= wall_ms()) return std::nullopt;
    if (auto cut = cut_off_.find(*user); cut != cut_off_.end() && issued <= cut->second) return std::nullopt;
    const std::string key = digest(token);
    if (ended_.count(key)) return std::nullopt;
    // Issued here, or by another core of the room: from now on its idle time counts here.
    auto [it, added] = tokens_.try_emplace(key, Entry{*user, now, expiry});
    // try_emplace leaves an entry already there untouched, so the lease is renewed here for known
    // tokens.
    it->second.last_use = now;
    return *user;
}

// Does nothing for a token not in the table, so one already ended is not revived.
void SessionTokens::touch(std::string_view token, Clock::time_point now) {
    auto it = tokens_.find(digest(token));
    if (it != tokens_.end()) it->second.last_use = now;
}

void SessionTokens::revoke(std::string_view token) {
    const std::string key = digest(token);
    auto it = tokens_.find(key);
    if (it == tokens_.end()) return;
    end(key, it->second.expiry_ms);
    tokens_.erase(it);
}

std::size_t SessionTokens::revoke_user(std::string_view user_id) {
    // The cut-off also refuses the user's tokens from other cores, which this table has never
    // seen. It covers those erased below too, so they need no place in ended_. A token issued in
    // the same millisecond is refused as well.
    cut_off_[std::string(user_id)] = wall_ms();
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

void SessionTokens::end(const std::string& key, int64_t expiry_ms) {
    if (ended_.size() >= max_tokens_) ended_.erase(ended_.begin());
    ended_[key] = expiry_ms;
}

// Run first by issue() and redeem(), so both work on tables without stale entries.
void SessionTokens::prune(Clock::time_point now) {
    for (auto it = tokens_.begin(); it != tokens_.end();) {
        if (now - it->second.last_use > idle_life_) {
            // Idle too long: ended, or its signature would let it in again.
            end(it->first, it->second.expiry_ms);
            it = tokens_.erase(it);
        } else {
            ++it;
        }
    }
    const int64_t wall = wall_ms();
    // Past its expiry a token is refused by redeem() anyway, so its record can go.
    for (auto it = ended_.begin(); it != ended_.end();) it = it->second <= wall ? ended_.erase(it) : std::next(it);
    // A cut-off older than one life has no work left: with a life of 24 hours, a token issued by
    // noon on Monday has expired by noon on Tuesday.
    const int64_t oldest = wall - std::chrono::duration_cast<std::chrono::milliseconds>(life_).count();
    for (auto it = cut_off_.begin(); it != cut_off_.end();)
        it = it->second < oldest ? cut_off_.erase(it) : std::next(it);
}

std::filesystem::path session_key_file(const std::filesystem::path& data_dir, const std::string& option) {
    return option.empty() ? data_dir / "session.key" : std::filesystem::path(option);
}

// A newly made file goes through the same checks and reading as an old one. The key is returned as
// 32 raw bytes, the form set_key() takes.
std::optional<std::string> load_session_key(const std::filesystem::path& file, bool make, std::string& error) {
    const std::string name = file.string();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT && make) {
        std::array<unsigned char, KEY_BYTES> raw{};
        if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
            error = name + ": no random bytes for a new session key";
            return std::nullopt;
        }
        std::string text = to_hex(raw.data(), raw.size()) + "\n";
        OPENSSL_cleanse(raw.data(), raw.size());
        // O_EXCL makes this fail rather than overwrite a key another process has just made, and
        // the mode is given at creation so the file is at no moment open to others.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool written =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        OPENSSL_cleanse(text.data(), text.size());
        if (!written) {
            error = name + ": cannot make the session key: " + std::string(strerror(errno));
            return std::nullopt;
        }
    }
    // Asked again because the first call filled in nothing if the file was missing.
    if (::stat(file.c_str(), &st) != 0) {
        error = name + ": cannot read the session key: " + std::string(strerror(errno));
        return std::nullopt;
    }
    // Any permission bit for group or others is refused: 0640 & 077 leaves 040, and the message
    // shows 640.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
        error = name + ": expected a file only its owner may read (chmod 600), found mode " +
                std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
                std::to_string(st.st_mode & 7);
        return std::nullopt;
    }
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // The length must be exact, so a trailing space or carriage return is refused; getline has
    // already taken off the newline.
    std::optional<std::string> key = line.size() == KEY_BYTES * 2 ? from_hex(line) : std::nullopt;
    OPENSSL_cleanse(line.data(), line.size());
    if (!key) {
        error = name + ":1: expected the session key as " + std::to_string(KEY_BYTES * 2) +
                " lower-case hex digits, found something else";
        return std::nullopt;
    }
    return key;
}

}  // namespace wg::web
