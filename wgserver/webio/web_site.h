// What a page's sockets share on their I/O threads (the files served, the
// origin policy, the queue and typing limits), what a listener for them sets
// up, and a room's message framed once for the pages that get it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "wgserver/net/input_pacer.h"
#include "wgserver/net/text_queue.h"
#include "wgserver/webio/lot_pictures.h"
#include "wgserver/webio/origin_check.h"

namespace wg::web {

// What the sockets read on their I/O threads: fixed once the endpoint has
// started, but the pictures, which guard themselves.
struct WebSite {
    WebSite(const std::string& pictures_dir, std::size_t max_queue, const live::InputRateSettings& input_rate)
        : pictures(pictures_dir), max_queue(max_queue), input_rate(input_rate) {}

    std::filesystem::path root;
    OriginPolicy origin_policy;
    LotPictures pictures;
    std::size_t max_queue;
    live::InputRateSettings input_rate;
    // An edge's sockets: a request goes with its JSON text, which the core reads itself.
    bool request_texts = false;
};

// The page's files from `root`, which must hold index.html; false with `error` when it does not.
bool set_site_root(WebSite& site, const std::string& root, std::string& error);
// A TLS server context (TLS 1.2 or later) with the certificate chain and
// key; nothing with `error` naming the file that failed.
std::unique_ptr<boost::asio::ssl::context> tls_server_context(const std::string& cert, const std::string& key,
                                                              std::string& error);
// A connection past the limits: said so without waiting (over plain HTTP
// only) and closed at once, so that a flood of them holds no descriptors.
// Nothing of the socket has run on its loop yet.
void refuse_busy(boost::asio::ip::tcp::socket& socket, bool tls);

// A room's message as the page's WebSocket frame, made once for all the
// pages that get it: the members of a broadcast are sent it one after another.
class FrameOnce {
public:
    const live::SharedText& frame(const live::SharedText& text);

private:
    live::SharedText text_;
    live::SharedText frame_;
};

}  // namespace wg::web
