// The page's WebSocket frames: the reader of what a browser sends, and the frames the server sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wg::web {

enum class WsOpcode : uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// The close codes the server gives.
enum class WsClose : uint16_t {
    Normal = 1000,
    GoingAway = 1001,
    ProtocolError = 1002,
    UnknownData = 1003,
    NoStatus = 1005,  // a close frame without a code (never sent)
    BadPayload = 1007,
    PolicyError = 1008,
    TooBig = 1009,
};

// What the reader has found: a whole message, a control frame, or the
// reason the connection must close.
struct WsEvent {
    enum class Kind : uint8_t { None, Text, Binary, Ping, Pong, Close, Error };
    Kind kind = Kind::None;
    // The message; a ping's or pong's data; a close frame's reason; what was wrong.
    std::string payload;
    // Close: the peer's code (1005 when it gave none); Error: the code to close with.
    uint16_t code = 0;
};

// Client frames as RFC 6455 has them: masked, messages in fragments with
// control frames between them, text in UTF-8, each message at most
// `max_message` bytes. It keeps only the frame under way and the message
// it belongs to, so it may be fed any split of the bytes.
class WsFrameReader {
public:
    explicit WsFrameReader(std::size_t max_message) : max_message_(max_message) {}

    // Reads `data` up to the end of the next event; returns how many bytes
    // it used. `event` is that event, or of kind None when all of `data`
    // went into one not complete yet. After an Error it reads nothing more.
    std::size_t read(std::string_view data, WsEvent& event);
    bool failed() const { return failed_; }
    // Wipes what it holds of a message begun (it may hold a password).
    void wipe();

private:
    bool begin_frame(WsEvent& event);
    bool end_frame(WsEvent& event);
    bool fail(WsEvent& event, WsClose code, const char* what);

    const std::size_t max_message_;
    unsigned char header_[14] = {};
    std::size_t header_have_ = 0;
    std::size_t header_need_ = 2;
    bool in_payload_ = false;
    uint64_t left_ = 0;    // payload bytes of this frame still to come
    uint64_t offset_ = 0;  // payload bytes of this frame had (for the mask)
    WsOpcode opcode_ = WsOpcode::Continuation;
    bool fin_ = false;
    bool in_message_ = false;  // a fragmented message begun
    WsOpcode message_opcode_ = WsOpcode::Text;
    std::string message_;
    std::string control_;
    bool failed_ = false;
};

// A frame as the server sends it: final, unmasked, carrying `payload`.
std::string ws_frame(WsOpcode opcode, std::string_view payload);
// A close frame with `code` and as much of `reason` as fits (123 bytes).
std::string ws_close_frame(uint16_t code, std::string_view reason);

}  // namespace wg::web
