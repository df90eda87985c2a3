// The answer to a request for a lot's picture: the file with its type and
// validators, a 304 when the browser's copy is current, a 404 otherwise.
#pragma once

#include <boost/beast/http.hpp>

#include "wgserver/webio/lot_pictures.h"

namespace wg::web {

// `request` is a GET or a HEAD whose target is on the picture path. Nothing
// of the target but a lot number ever reaches the file system.
boost::beast::http::response<boost::beast::http::string_body> picture_answer(
    LotPictures& pictures, const boost::beast::http::request<boost::beast::http::string_body>& request);

}  // namespace wg::web
