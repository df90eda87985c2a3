// The page's JSON messages as the WebSocket session takes them: any frame is
// parsed without throwing, and either refused with a reason or read into a
// request whose strings are bounded; a typed line is cleaned as the session
// cleans it; every message the server builds from any text is JSON that
// parses again, valid UTF-8 throughout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "wgserver/text/utf8_text.h"
#include "wgserver/webio/protocol.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_server_message(const std::string& message) {
    check(wg::is_valid_utf8(message));
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    check(!parsed.is_discarded() && parsed.is_object() && parsed.contains("type"));
}

struct Bounded {
    void operator()(const wg::web::LogonRequest& r) const {
        check(r.user.size() <= wg::web::MAX_FIELD_BYTES && r.password.size() <= wg::web::MAX_FIELD_BYTES);
    }
    void operator()(const wg::web::RegisterRequest& r) const {
        check(r.user.size() <= wg::web::MAX_FIELD_BYTES && r.password.size() <= wg::web::MAX_FIELD_BYTES);
    }
    void operator()(const wg::web::ResumeRequest& r) const { check(r.token.size() <= wg::web::MAX_FIELD_BYTES); }
    void operator()(const wg::web::SayRequest& r) const {
        check(r.text.size() <= wg::web::MAX_FIELD_BYTES);
        // What the session hands the host: the input line's size, no control bytes.
        const std::string line = wg::web::clean_typed_line(r.text, 255);
        check(line.size() <= 255);
        for (unsigned char c : line) check(c >= 0x20 && c != 0x7F);
        if (wg::is_valid_utf8(r.text)) check(wg::is_valid_utf8(line));
    }
    // Log-off and mail requests carry nothing the session passes on unbounded here.
    template <class Other>
    void operator()(const Other&) const {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto message = wg::web::parse_page_message(frame, error);
    if (message)
        std::visit(Bounded{}, *message);
    else
        check(!error.empty() && wg::is_valid_utf8(wg::web::error_message(error)));

    // Host text and user ids of any bytes, in every message the server sends.
    check_server_message(wg::web::text_message(frame));
    check_server_message(wg::web::users_message({std::string(frame.substr(0, 29)), std::string(frame)}));
    check_server_message(
        wg::web::welcome_message(frame.substr(0, 29), frame, size % 2 == 0, size ? frame[0] : '/', frame));
    return 0;
}
