// The answer to a request for a lot's picture.
#include "wgserver/webio/picture_route.h"

#include <optional>
#include <string>
#include <string_view>

#include "wgserver/webio/http_common.h"

namespace wg::web {

namespace http = boost::beast::http;

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// If-None-Match compares weakly: a "W/" tag matches its strong twin.
bool etag_matches(std::string_view header, std::string_view etag) {
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view tag = trimmed(header.substr(0, comma));
        if (tag == "*") return true;
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == etag) return true;
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

// Browsers send back the Last-Modified they were given; any other date is
// taken as not current, which costs a transfer and never shows a stale picture.
bool not_modified(const http::request<http::string_body>& request, const LotPictures::Picture& picture) {
    const auto none_match = request.find(http::field::if_none_match);
    if (none_match != request.end()) return etag_matches(sv(none_match->value()), picture.etag);
    const auto since = request.find(http::field::if_modified_since);
    return since != request.end() && trimmed(sv(since->value())) == picture.last_modified;
}

// The whole file, or nothing when it is no longer the picture that was checked.
std::optional<std::string> read_picture(const LotPictureFile& file) {
    std::optional<std::string> body = read_lot_picture(file.path, static_cast<std::size_t>(MAX_LOT_PICTURE) + 1);
    if (!body || body->size() > MAX_LOT_PICTURE || sniff_picture(*body) != file.format) return std::nullopt;
    return body;
}

}  // namespace

http::response<http::string_body> picture_answer(LotPictures& pictures,
                                                 const http::request<http::string_body>& request) {
    const bool keep = request.keep_alive();
    const std::optional<int> lot = picture_lot_of_target(sv(request.target()));
    const std::optional<LotPictures::Picture> picture = lot ? pictures.find(*lot) : std::nullopt;
    if (!picture) return plain_answer(http::status::not_found, request.version(), keep, "No picture.");

    http::response<http::string_body> res{http::status::ok, request.version()};
    add_security_headers(res);  // Cache-Control no-cache: a replaced picture shows at the next look
    res.set(http::field::etag, picture->etag);
    res.set(http::field::last_modified, picture->last_modified);
    res.keep_alive(keep);
    if (not_modified(request, *picture)) {
        res.result(http::status::not_modified);
        return res;
    }
    std::optional<std::string> body = read_picture(picture->file);
    if (!body) return plain_answer(http::status::not_found, request.version(), keep, "No picture.");
    res.set(http::field::content_type, picture->file.format->content_type);
    const std::size_t size = body->size();
    if (request.method() == http::verb::get) res.body() = std::move(*body);
    res.prepare_payload();
    if (request.method() == http::verb::head) res.content_length(size);
    return res;
}

}  // namespace wg::web
