// What the HTTP and the WebSocket sessions have in common: the two kinds of
// stream, and the plain answers with the fixed security headers.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace wg::web {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

template <class Stream>
constexpr bool is_tls = !std::is_same_v<Stream, PlainStream>;

// The fixed security headers of every HTTP answer.
template <class Body>
void add_security_headers(boost::beast::http::response<Body>& res) {
    namespace http = boost::beast::http;
    res.set(http::field::server, "wgserver");
    res.set("Content-Security-Policy",
            "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::cache_control, "no-cache");
}

// A short text/plain answer.
boost::beast::http::response<boost::beast::http::string_body> plain_answer(boost::beast::http::status status,
                                                                           unsigned version, bool keep_alive,
                                                                           std::string_view text);

inline std::string_view sv(boost::beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace wg::web
