// Session tokens: what lets a page log on again after a dropped connection,
// through any edge and to any core of the room that holds the same key.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wg::web {

// A token is "NONCE.EXPIRY.USER.MAC": 8 random bytes, the expiry in Unix
// milliseconds and the user id (both hex), and HMAC-SHA256 over them and the
// room's name, keyed by the room's session key (a file, session_key_file()).
// A core that did not issue it checks it alike. Here a token also dies at
// log-off, when unused for `idle_life`, or when its user's tokens are ended;
// only the SHA-256 of a token is kept, so the tables hold nothing a reader
// of the server's memory could replay.
class SessionTokens {
public:
    using Clock = std::chrono::steady_clock;

    // Without a key one is drawn: the tokens are then this process's only.
    explicit SessionTokens(std::chrono::seconds idle_life = std::chrono::hours(2), std::size_t max_tokens = 10000,
                           std::chrono::seconds life = std::chrono::hours(24));

    // The room's key (32 bytes or more) and its name, which a token is bound to.
    void set_key(std::string_view key, std::string_view room);
    // A new token for `user_id`; empty when no random bytes could be had.
    std::string issue(std::string_view user_id, Clock::time_point now = Clock::now());
    // The user id the token belongs to, and a fresh lease for it.
    std::optional<std::string> redeem(std::string_view token, Clock::time_point now = Clock::now());
    // Keeps a token alive while its connection is open.
    void touch(std::string_view token, Clock::time_point now = Clock::now());
    void revoke(std::string_view token);
    // Ends every token of a user issued so far (the account was removed or
    // locked, its password changed); how many this process had seen.
    std::size_t revoke_user(std::string_view user_id);
    std::size_t size() const { return tokens_.size(); }

private:
    struct Entry {
        std::string user_id;
        Clock::time_point last_use;
        int64_t expiry_ms;
    };
    std::string mac(std::string_view signed_part) const;
    void prune(Clock::time_point now);
    void end(const std::string& digest, int64_t expiry_ms);

    std::chrono::seconds idle_life_;
    std::size_t max_tokens_;
    std::chrono::seconds life_;
    std::string key_, room_;
    std::map<std::string, Entry> tokens_;     // seen here, by SHA-256 of the token, hex
    std::map<std::string, int64_t> ended_;    // refused until their expiry, by the same
    std::map<std::string, int64_t> cut_off_;  // by user: tokens issued before (Unix ms) refused
};

// The session key's file: --session-key FILE, else DATA/session.key.
std::filesystem::path session_key_file(const std::filesystem::path& data_dir, const std::string& option);
// The key in `file` (64 hex digits), made with mode 0600 when missing and
// `make` is set. Nothing with `error` saying what is wrong (FILE:LINE: ...),
// as for a file others may read.
std::optional<std::string> load_session_key(const std::filesystem::path& file, bool make, std::string& error);

}  // namespace wg::web
