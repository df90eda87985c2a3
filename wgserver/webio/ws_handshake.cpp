// The answer to a page's WebSocket upgrade request: the switch, or why not.
#include "wgserver/webio/ws_handshake.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <string_view>

#include "wgserver/webio/http_common.h"

namespace wg::web {

namespace http = boost::beast::http;

namespace {

// Fixed by RFC 6455 and the same for every server. The browser does the same sum and drops the
// connection if the results differ.
constexpr std::string_view ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// A key is 16 bytes in base64: 24 characters, the last two "==".
bool valid_key(std::string_view key) {
    // The length is checked first, as substr would throw on a key shorter than 22.
    if (key.size() != 24 || key.substr(22) != "==") return false;
    unsigned char decoded[18];
    // EVP_DecodeBlock counts padding as zero bytes, so 24 characters give 18 and not 16; a
    // character outside base64 gives -1.
    return EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(key.data()), 24) == 18;
}

std::string accept_value(std::string_view key) {
    std::string joined(key);
    joined += ACCEPT_GUID;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    // A 20-byte digest makes 4 * 7 = 28 characters, and the extra byte takes the NUL that
    // EVP_EncodeBlock adds. n leaves that out.
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

}  // namespace

// The session goes on only if the result is 101; after any other answer it closes the socket.
http::response<http::string_body> ws_upgrade_answer(const http::request<http::string_body>& request) {
    if (request.method() != http::verb::get || request.version() < 11)
        return plain_answer(http::status::bad_request, request.version(), false, "Bad WebSocket request.");
    // A missing field reads as empty, so it gets the 426 as well.
    if (sv(request[http::field::sec_websocket_version]) != "13") {
        auto answer = plain_answer(http::status::upgrade_required, request.version(), false,
                                   "This server speaks WebSocket version 13.");
        // Tells the client which version to retry with.
        answer.set(http::field::sec_websocket_version, "13");
        return answer;
    }
    const std::string_view key = sv(request[http::field::sec_websocket_key]);
    if (!valid_key(key)) return plain_answer(http::status::bad_request, request.version(), false, "Bad WebSocket key.");
    http::response<http::string_body> answer{http::status::switching_protocols, 11};
    answer.set(http::field::server, "wgserver");
    answer.set(http::field::upgrade, "websocket");
    answer.set(http::field::connection, "Upgrade");
    answer.set(http::field::sec_websocket_accept, accept_value(key));
    return answer;
}

}  // namespace wg::web
