// Session tokens: what lets a page log on again after a dropped connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wg::web {

// A token is 32 random bytes (OpenSSL's RAND_bytes) in hex, handed to the page
// once; only its SHA-256 is kept, so the table holds nothing a reader of the
// server's memory could replay, and lookups compare digests, not secrets.
// A token dies at log-off, when unused for `idle_life`, or with the server.
class SessionTokens {
public:
    using Clock = std::chrono::steady_clock;

    explicit SessionTokens(std::chrono::seconds idle_life = std::chrono::hours(2), std::size_t max_tokens = 10000)
        : idle_life_(idle_life), max_tokens_(max_tokens) {}

    // A new token for `user_id`; empty when no random bytes could be had.
    std::string issue(std::string_view user_id, Clock::time_point now = Clock::now());
    // The user id the token belongs to, and a fresh lease for it.
    std::optional<std::string> redeem(std::string_view token, Clock::time_point now = Clock::now());
    // Keeps a token alive while its connection is open.
    void touch(std::string_view token, Clock::time_point now = Clock::now());
    void revoke(std::string_view token);
    // Drops every token of a user (the account was removed or locked).
    std::size_t revoke_user(std::string_view user_id);  // how many there were
    std::size_t size() const { return tokens_.size(); }

private:
    struct Entry {
        std::string user_id;
        Clock::time_point last_use;
    };
    void prune(Clock::time_point now);

    std::chrono::seconds idle_life_;
    std::size_t max_tokens_;
    std::map<std::string, Entry> tokens_;  // by SHA-256 of the token, hex
};

}  // namespace wg::web
