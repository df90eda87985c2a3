// Which pages may open the WebSocket: the Origin test of the upgrade request.
#include "wgserver/webio/origin_check.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>

#include "wgserver/text/ascii.h"

namespace wg::web {

namespace {

// "host[:port]" -> host and port text ("" when absent); false when malformed.
bool split_authority(std::string_view authority, std::string& host, std::string& port) {
    if (authority.empty()) return false;
    // An IPv6 address has colons of its own, so its brackets mark where the host ends:
    // "[::1]:8080" gives "[::1]" and "8080".
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(authority.substr(0, close + 1));
        auto rest = authority.substr(close + 1);
        if (rest.empty())
            port.clear();
        else if (rest.front() == ':')
            port = std::string(rest.substr(1));
        else
            return false;
    } else {
        // "localhost:8080" gives "localhost" and "8080"; "localhost:" gives an empty port, which
        // callers treat as absent.
        auto colon = authority.rfind(':');
        if (colon == std::string_view::npos) {
            host = std::string(authority);
            port.clear();
        } else {
            host = std::string(authority.substr(0, colon));
            port = std::string(authority.substr(colon + 1));
        }
    }
    if (host.empty() || host == "[]") return false;
    for (char c : host)
        if (!(is_ascii_alnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' ||
              c == ']'))
            return false;
    if (port.size() > 5) return false;
    // Five characters can still be too much: "99999" passes the length test and fails here.
    if (!port.empty() && !parse_decimal(port, 0, 65535)) return false;
    return true;
}

bool address_or_localhost(const std::string& host) {
    if (host == "localhost") return true;
    std::string bare = host;
    // make_address takes IPv6 without brackets, so "[::1]" is tried as "::1".
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    boost::system::error_code ec;
    boost::asio::ip::make_address(bare, ec);
    return !ec;
}

}  // namespace

std::string normalize_origin(std::string_view origin) {
    std::string text = ascii_lowered(origin);
    std::string scheme;
    if (text.starts_with("http://"))
        scheme = "http";
    else if (text.starts_with("https://"))
        scheme = "https";
    else
        return {};
    // Skips the scheme and "://", so 8 characters for https.
    std::string_view authority = std::string_view(text).substr(scheme.size() + 3);
    // One closing slash is tolerated; any other path, query, fragment or user part makes the
    // origin malformed.
    if (authority.ends_with("/")) authority.remove_suffix(1);
    if (authority.find_first_of("/?#@") != std::string_view::npos) return {};
    std::string host, port;
    if (!split_authority(authority, host, port)) return {};
    if (port.empty()) port = scheme == "https" ? "443" : "80";
    // Going through a number drops leading zeros, so "0080" and "80" compare equal.
    // split_authority has checked the port's digits, and an empty port was filled in above, so
    // there is a value to read.
    return scheme + "://" + host + ":" + std::to_string(*parse_decimal(port));
}

bool origin_allowed(const OriginPolicy& policy, std::string_view origin, std::string_view host_header,
                    std::string& why) {
    if (origin.empty()) {
        why = "the request has no Origin header";
        return false;
    }
    std::string normal = normalize_origin(origin);
    // "null" ends here too, as it has no http or https scheme.
    if (normal.empty()) {
        why = "the Origin header is not an http or https origin";
        return false;
    }
    for (const auto& entry : policy.allowed)
        if (normalize_origin(entry) == normal) return true;

    const std::string scheme = policy.tls ? "https" : "http";
    std::string host, port;
    if (!split_authority(ascii_lowered(host_header), host, port)) {
        why = "the Host header is missing or malformed";
        return false;
    }
    if (port.empty()) port = policy.tls ? "443" : "80";
    std::string own = scheme + "://" + host + ":" + std::to_string(*parse_decimal(port));
    if (normal != own) {
        why = "origin " + normal + " is not this server's (" + own + ")";
        return false;
    }
    // Comes after the list, so a listed name never gets here; an unlisted one is refused even when
    // it equals the Host header.
    if (!address_or_localhost(host)) {
        why = "host name " + host + " is not listed as an allowed origin";
        return false;
    }
    return true;
}

}  // namespace wg::web
