// What the HTTP and the WebSocket sessions have in common: the two kinds of
// stream, and the plain answers with the fixed security headers.
#include "wgserver/webio/http_common.h"

namespace wg::web {

namespace http = boost::beast::http;

http::response<http::string_body> plain_answer(http::status status, unsigned version, bool keep_alive,
                                               std::string_view text) {
    http::response<http::string_body> res{status, version};
    add_security_headers(res);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(keep_alive);
    res.body() = std::string(text) + "\n";
    res.prepare_payload();
    return res;
}

}  // namespace wg::web
