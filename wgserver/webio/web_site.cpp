// A room's message framed once for all the pages that get it.
#include "wgserver/webio/web_site.h"

#include "wgserver/webio/ws_frames.h"

namespace wg::web {

const live::SharedText& FrameOnce::frame(const live::SharedText& text) {
    if (!text) return text;
    if (text != text_) {
        text_ = text;
        frame_ = std::make_shared<const std::string>(ws_frame(WsOpcode::Text, *text));
    }
    return frame_;
}

}  // namespace wg::web
