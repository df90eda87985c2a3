// The WebSocket session: one browser user, from the upgrade to the close.
#pragma once

#include <memory>

#include <boost/beast/http.hpp>

#include "wgserver/web/http_common.h"
#include "wgserver/web/web_shared.h"

namespace wg::web {

// Accepts the upgrade `request` on `stream` and runs the session; the
// session keeps itself alive until the connection is over.
// `pending`: the connection's place among those not logged on yet, given back at log-on.
void run_ws_session(PlainStream&& stream, std::shared_ptr<WebShared> shared, ConnectionSlot slot,
                    boost::beast::http::request<boost::beast::http::string_body> request, PendingPlace pending);
void run_ws_session(TlsStream&& stream, std::shared_ptr<WebShared> shared, ConnectionSlot slot,
                    boost::beast::http::request<boost::beast::http::string_body> request, PendingPlace pending);

}  // namespace wg::web
