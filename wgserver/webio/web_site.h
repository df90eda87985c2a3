// What a page's sockets share on their I/O threads (the files served, the
// origin policy, the queue and typing limits), and a room's message framed
// once for the pages that get it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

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
};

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
