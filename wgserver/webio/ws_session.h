// The page's WebSocket on its I/O thread: one browser user, from the upgrade to the close.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/beast/http.hpp>

#include "wgserver/net/thread_link.h"
#include "wgserver/webio/http_common.h"
#include "wgserver/webio/page_link.h"
#include "wgserver/webio/web_site.h"

namespace wg::web {

// Accepts the upgrade `request` on `stream` and runs the session, known to
// `link` as `id` (the connection's handle on the host thread has the same);
// the session keeps itself alive until the connection is over, and has
// `logon_deadline` to log on; `closing` is set once it closes.
void run_ws_session(PlainStream&& stream, std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link,
                    uint64_t id, std::string address, SocketClosing closing,
                    boost::beast::http::request<boost::beast::http::string_body> request,
                    std::chrono::seconds logon_deadline);
void run_ws_session(TlsStream&& stream, std::shared_ptr<WebSite> site, std::shared_ptr<live::ThreadLink> link,
                    uint64_t id, std::string address, SocketClosing closing,
                    boost::beast::http::request<boost::beast::http::string_body> request,
                    std::chrono::seconds logon_deadline);

}  // namespace wg::web
