// The page's WebSocket frame reader on any bytes a client may send: it never
// reads past what it is given, every message it hands over is within the
// size limit (and valid UTF-8 when it is text), it reads nothing after an
// error, and any split of the same bytes gives the same events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/text/utf8_text.h"
#include "wgserver/webio/ws_frames.h"

namespace {

constexpr std::size_t LIMIT = 4096;

void check(bool ok) {
    if (!ok) std::abort();
}

bool text_ok(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\0') {
            ++i;
            continue;
        }
        const long n = wg::utf8_sequence_at(text, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

struct Seen {
    wg::web::WsEvent::Kind kind;
    std::string payload;
    uint16_t code;
    bool operator==(const Seen&) const = default;
};

// The events of `bytes` fed `step` bytes at a time.
std::vector<Seen> events(std::string_view bytes, std::size_t step) {
    using Kind = wg::web::WsEvent::Kind;
    wg::web::WsFrameReader reader(LIMIT);
    std::vector<Seen> seen;
    for (std::size_t at = 0; at < bytes.size();) {
        std::string_view chunk = bytes.substr(at, step);
        while (!chunk.empty()) {
            wg::web::WsEvent event;
            const bool failed = reader.failed();
            const std::size_t used = reader.read(chunk, event);
            check(used <= chunk.size());
            if (failed) check(used == 0 && event.kind == Kind::None);
            chunk.remove_prefix(used);
            at += used;
            if (event.kind == Kind::None) {
                check(chunk.empty() || reader.failed());
                break;
            }
            switch (event.kind) {
            case Kind::Text:
                check(text_ok(event.payload));
                [[fallthrough]];
            case Kind::Binary:
                check(event.payload.size() <= LIMIT);
                break;
            case Kind::Ping:
            case Kind::Pong:
                check(event.payload.size() <= 125);
                break;
            case Kind::Close:
                check(event.payload.size() <= 123 && text_ok(event.payload));
                break;
            case Kind::Error:
                check(reader.failed() && !event.payload.empty());
                check(event.code == 1002 || event.code == 1007 || event.code == 1009);
                break;
            case Kind::None:
                break;
            }
            seen.push_back({event.kind, event.payload, event.code});
        }
        if (reader.failed()) break;
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 17;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    check(events(bytes, step) == events(bytes, bytes.size() + 1));
    return 0;
}
