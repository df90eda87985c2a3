// A page listener's set-up (files, TLS, refusals), and a room's message framed once for all the pages that get it.
#include "wgserver/webio/web_site.h"

#include "wgserver/webio/ws_frames.h"

namespace wg::web {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// The root is stored as an absolute path, so a later change of working directory does not move it.
// site.root is overwritten even when this returns false.
bool set_site_root(WebSite& site, const std::string& root, std::string& error) {
    std::error_code fs_error;
    site.root = std::filesystem::canonical(root, fs_error);
    if (fs_error || !std::filesystem::is_regular_file(site.root / "index.html", fs_error)) {
        error = "web root '" + root + "' has no index.html";
        return false;
    }
    return true;
}

std::unique_ptr<asio::ssl::context> tls_server_context(const std::string& cert, const std::string& key,
                                                       std::string& error) {
    auto ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    // tls_server alone leaves the protocol version to negotiation; the no_ flags set its lower
    // limit.
    ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                     asio::ssl::context::single_dh_use);
    error_code ec;
    ssl->use_certificate_chain_file(cert, ec);
    if (ec) {
        error = "--tls-cert " + cert + ": " + ec.message();
        return nullptr;
    }
    ssl->use_private_key_file(key, asio::ssl::context::pem, ec);
    if (ec) {
        error = "--tls-key " + key + ": " + ec.message();
        return nullptr;
    }
    return ssl;
}

void refuse_busy(asio::ip::tcp::socket& socket, bool tls) {
    error_code ignored;
    if (!tls) {
        // Content-Length counts the 45 bytes of the closing sentence, so the two must change
        // together.
        static constexpr std::string_view busy =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 45\r\nConnection: close\r\n\r\nToo many connections; please try again later.";
        // From here send and receive cannot wait: without room or data they fail at once, and the
        // error is ignored.
        socket.non_blocking(true, ignored);
        socket.send(asio::buffer(busy.data(), busy.size()), 0, ignored);
        // What the request sent already is read away, so that the close is no reset.
        char drain[4096];
        socket.receive(asio::buffer(drain), 0, ignored);
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
    socket.close(ignored);
}

// Remembers one text only: calls with A, A, B build two frames, and A after B builds a third. The
// result refers to a member that the next new text replaces, so a caller that keeps the frame
// needs its own copy of the handle. A null text is handed back and leaves the remembered frame
// alone.
const live::SharedText& FrameOnce::frame(const live::SharedText& text) {
    if (!text) return text;
    if (text != text_) {
        text_ = text;
        frame_ = std::make_shared<const std::string>(ws_frame(WsOpcode::Text, *text));
    }
    return frame_;
}

}  // namespace wg::web
