// Where the Redis server is and who to log on as: the --redis value parsed.
#include "wgserver/bus/redis_address.h"

#include <charconv>

namespace wg::bus {

namespace {

// The text is taken apart from the outside in: the scheme decides on TLS, a path is refused, the
// credentials are cut off at the last '@' and decoded, and host_port() splits what is left. A text
// without a scheme goes to host_port() directly. Parts the text does not name keep the defaults of
// RedisAddress, so a bare host name gets port 6379. Each step that fails fills `error` and ends
// the parse.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded; false on a '%' not followed by two hex digits.
bool percent_decode(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Both digits must lie inside the text: in "a%4" the '%' is at 1 and 1 + 2 reaches the
        // size 3, so it is refused.
        if (i + 2 >= in.size()) return false;
        const int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        // "%3A" gives 3 * 16 + 10 = 58, a ':'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// HOST, HOST:PORT or [V6]:PORT into `address`.
bool host_port(std::string_view text, RedisAddress& address, std::string& error) {
    // `port` stays empty when the text names none, and address.port is then left as it was.
    std::string_view host = text, port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            error = "an IPv6 address without its closing ']'";
            return false;
        }
        // For "[::1]:6380" `close` is 4, the host the three characters "::1" and `rest` ":6380".
        // The brackets keep the address's own colons apart from the port's.
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = "expected ':' and a port after ']', found \"" + std::string(rest) + "\"";
                return false;
            }
            port = rest.substr(1);
            if (port.empty()) {
                error = "a ':' without a port";
                return false;
            }
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) {
            error = "a ':' without a port";
            return false;
        }
    }
    if (host.empty()) {
        error = "no host name";
        return false;
    }
    address.host = std::string(host);
    if (!port.empty()) {
        unsigned n = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
        // The whole text must be the number: "63x" stops early, "70000" is out of range, and a
        // number too large for `unsigned` sets ec. A sign is refused too, as from_chars takes none
        // here.
        if (ec != std::errc() || end != port.data() + port.size() || n == 0 || n > 65535) {
            error = "the port \"" + std::string(port) + "\" is not a number from 1 to 65535";
            return false;
        }
        address.port = static_cast<uint16_t>(n);
    }
    return true;
}

}  // namespace

std::string RedisAddress::text() const {
    // A host with a colon is put in brackets, as host_port() reads it: "::1" becomes "[::1]:6379".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<RedisAddress> parse_redis_address(std::string_view text, std::string& error) {
    RedisAddress address;
    constexpr std::string_view scheme = "redis://", tls_scheme = "rediss://";
    // substr cuts at the end of a short text, so a text shorter than the scheme simply compares
    // unequal.
    const bool tls = text.substr(0, tls_scheme.size()) == tls_scheme;
    if (tls || text.substr(0, scheme.size()) == scheme) {
        address.tls = tls;
        std::string_view rest = text.substr(tls ? tls_scheme.size() : scheme.size());
        if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
            // A database number after the host: the room's keys live in database 0.
            error = "a path after the host (\"" + std::string(rest.substr(slash)) + "\"); use database 0";
            return std::nullopt;
        }
        // The last '@' ends the credentials, so a password may hold one unencoded: "u:a@b@host"
        // gives "u:a@b" and "host".
        if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
            std::string_view credentials = rest.substr(0, at);
            rest = rest.substr(at + 1);
            // The first ':' ends the user, so later ones belong to the password. Without a colon
            // the whole text is the user for now.
            const std::size_t colon = credentials.find(':');
            const std::string_view user = credentials.substr(0, colon);
            const std::string_view password =
                colon == std::string_view::npos ? std::string_view() : credentials.substr(colon + 1);
            // Decoding comes after the splitting, so an encoded ':' or '@' is part of the name or
            // password and does not divide them.
            if (!percent_decode(user, address.user) || !percent_decode(password, address.password)) {
                error = "a '%' in the user or password not followed by two hex digits";
                return std::nullopt;
            }
            if (address.password.empty()) {
                // "redis://secret@host": the one word is the default user's password.
                address.password = address.user;
                // With the user empty, the client sends AUTH with the password alone.
                address.user.clear();
            }
        }
        if (!host_port(rest, address, error)) return std::nullopt;
        return address;
    }
    // Caught here, another scheme gets an error of its own; host_port() would take its ':' for the
    // one before a port.
    if (text.find("://") != std::string_view::npos) {
        error = "expected HOST:PORT or redis[s]://[USER:PASSWORD@]HOST[:PORT], found another scheme";
        return std::nullopt;
    }
    if (!host_port(text, address, error)) return std::nullopt;
    return address;
}

}  // namespace wg::bus
