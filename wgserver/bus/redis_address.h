// Where the Redis server is and who to log on as: the --redis value parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wg::bus {

struct RedisAddress {
    std::string host = "127.0.0.1";
    uint16_t port = 6379;
    std::string user;       // empty: AUTH with the password alone (the default user)
    std::string password;   // empty: no AUTH
    bool tls = false;       // rediss://: TLS, the server's certificate and name checked
    std::string ca_file{};  // the certificates it is checked against; empty: the system's
    // Sentinels that name the master (host and port then theirs), and its name there.
    std::vector<std::pair<std::string, uint16_t>> sentinels{};
    std::string master{};

    // "host:port" for messages; never the password.
    std::string text() const;
};

// "HOST:PORT", "HOST", "[V6]:PORT" or "redis://[USER[:PASSWORD]@]HOST[:PORT]"
// (user and password percent-decoded), or "rediss://..." for TLS. Nothing with `error` saying what is
// wrong, without repeating a password.
std::optional<RedisAddress> parse_redis_address(std::string_view text, std::string& error);

}  // namespace wg::bus
