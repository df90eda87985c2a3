// The page's WebSocket frames: the reader of what a browser sends, and the frames the server sends.
#include "wgserver/webio/ws_frames.h"

#include <string.h>

#include <algorithm>

#include "wgserver/text/utf8_text.h"

namespace wg::web {

namespace {

// The largest payload a control frame may carry under RFC 6455, which still fits the 7-bit length
// field. ws_close_frame takes two bytes off it for the code.
constexpr std::size_t MAX_CONTROL = 125;

bool is_control(WsOpcode opcode) { return static_cast<uint8_t>(opcode) >= 8; }

// 3 to 7 and 11 to 15 are reserved. begin_frame asks this before its cast, so opcode_ only ever
// holds a named WsOpcode.
bool known(uint8_t opcode) { return opcode <= 2 || (opcode >= 8 && opcode <= 10); }

// The codes a peer may put in its close frame.
bool valid_close_code(uint16_t code) {
    if (code >= 3000 && code <= 4999) return true;
    if (code < 1000 || code > 1014) return false;
    // These lie inside the range but must not travel in a frame: 1005 and 1006 are for local
    // reporting. So an event with code 1005 can only mean that the peer gave none.
    return code != 1004 && code != 1005 && code != 1006;
}

// UTF-8 as a WebSocket text has it: NUL is a character like any other.
bool valid_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\0') {
            ++i;
            continue;
        }
        const long n = utf8_sequence_at(text, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Returns false so that a check can end with "return fail(...)". After begin_frame that makes read
// return at once; after end_frame it is failed_ that ends read's loop. Either way the caller gets
// the Error event.
bool WsFrameReader::fail(WsEvent& event, WsClose code, const char* what) {
    failed_ = true;
    event.kind = WsEvent::Kind::Error;
    event.code = static_cast<uint16_t>(code);
    event.payload = what;
    wipe();
    return false;
}

void WsFrameReader::wipe() {
    // clear() alone would only set the length to zero and leave the text in memory, and a plain
    // memset just before it might be optimized away.
    explicit_bzero(message_.data(), message_.size());
    message_.clear();
    explicit_bzero(control_.data(), control_.size());
    control_.clear();
}

// Alternates between collecting a header and unmasking a payload. Its place is kept in members, so
// a call may stop at any byte and the next goes on from there. It returns after one event, so the
// caller calls again with the bytes not yet used.
std::size_t WsFrameReader::read(std::string_view data, WsEvent& event) {
    event.kind = WsEvent::Kind::None;
    event.payload.clear();
    event.code = 0;
    std::size_t used = 0;
    while (!failed_) {
        if (!in_payload_) {
            // Checked only before a header: a frame with an empty payload must still reach
            // end_frame when its header was the last of the data.
            if (used == data.size()) break;
            while (header_have_ < header_need_ && used < data.size()) {
                header_[header_have_++] = static_cast<unsigned char>(data[used++]);
                if (header_have_ == 2) {
                    const unsigned length = header_[1] & 0x7F;
                    // The second byte tells how long the header is, and raises the goal of the
                    // loop it is in. A masked frame of 200 bytes has 126 here: 2 + 2 + 4 = 8. The
                    // longest is 2 + 8 + 4 = 14, the size of header_.
                    header_need_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
                }
            }
            if (header_have_ < header_need_) break;
            if (!begin_frame(event)) return used;
            in_payload_ = true;
        }
        const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(left_, data.size() - used));
        // A ping may come between two fragments, so control data has its own buffer and leaves the
        // message begun untouched.
        std::string& into = is_control(opcode_) ? control_ : message_;
        // The mask is the header's last four bytes; begin_frame has refused any frame without one.
        const unsigned char* key = header_ + header_need_ - 4;
        const std::size_t at = into.size();
        into.append(data.substr(used, take));
        // offset_ carries the mask's position over from earlier reads: after 5 bytes, the next one
        // takes key[5 & 3], which is key[1].
        for (std::size_t i = 0; i < take; ++i) into[at + i] = static_cast<char>(into[at + i] ^ key[(offset_ + i) & 3]);
        used += take;
        offset_ += take;
        left_ -= take;
        if (left_ > 0) break;
        in_payload_ = false;
        header_have_ = 0;
        header_need_ = 2;
        if (end_frame(event)) return used;
    }
    return used;
}

// The header is whole: whether the frame may come, and how long it is.
bool WsFrameReader::begin_frame(WsEvent& event) {
    const uint8_t op = header_[0] & 0x0F;
    fin_ = (header_[0] & 0x80) != 0;
    // These bits belong to extensions, and the handshake agrees to none.
    if (header_[0] & 0x70) return fail(event, WsClose::ProtocolError, "reserved bits set");
    if (!known(op)) return fail(event, WsClose::ProtocolError, "unknown opcode");
    if (!(header_[1] & 0x80)) return fail(event, WsClose::ProtocolError, "unmasked frame");
    opcode_ = static_cast<WsOpcode>(op);
    const unsigned short_length = header_[1] & 0x7F;
    uint64_t length = short_length;
    if (short_length == 126) {
        length = (uint64_t{header_[2]} << 8) | header_[3];
        if (length < 126) return fail(event, WsClose::ProtocolError, "length not in its shortest form");
    } else if (short_length == 127) {
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | header_[i];
        if (length >> 63) return fail(event, WsClose::ProtocolError, "64-bit length with the top bit set");
        if (length < 65536) return fail(event, WsClose::ProtocolError, "length not in its shortest form");
    }
    if (is_control(opcode_)) {
        if (!fin_) return fail(event, WsClose::ProtocolError, "fragmented control frame");
        if (length > MAX_CONTROL) return fail(event, WsClose::ProtocolError, "control frame over 125 bytes");
    } else if (opcode_ == WsOpcode::Continuation) {
        if (!in_message_) return fail(event, WsClose::ProtocolError, "continuation without a message begun");
    } else {
        if (in_message_) return fail(event, WsClose::ProtocolError, "new message inside a fragmented one");
        // Set for an unfragmented message too; end_frame clears it when the final frame is whole.
        in_message_ = true;
        message_opcode_ = opcode_;
    }
    // Subtracting avoids the overflow that adding a huge length could cause, and message_ never
    // exceeds the limit, so it cannot wrap. With a limit of 65536 and 60000 bytes held, a fragment
    // of 6000 is refused before its payload is read.
    if (!is_control(opcode_) && length > max_message_ - message_.size())
        return fail(event, WsClose::TooBig, "message too big");
    left_ = length;
    offset_ = 0;
    return true;
}

// The frame is whole: the event it makes, if any.
bool WsFrameReader::end_frame(WsEvent& event) {
    if (is_control(opcode_)) {
        if (opcode_ == WsOpcode::Close) {
            if (control_.size() == 1) return fail(event, WsClose::ProtocolError, "close frame of one byte");
            uint16_t code = static_cast<uint16_t>(WsClose::NoStatus);
            if (control_.size() >= 2) {
                // Plain char may be signed, so each byte is made unsigned first: 0x03 0xE8 gives
                // 1000.
                code = static_cast<uint16_t>((static_cast<unsigned char>(control_[0]) << 8) |
                                             static_cast<unsigned char>(control_[1]));
                if (!valid_close_code(code)) return fail(event, WsClose::ProtocolError, "invalid close code");
                if (!valid_text(std::string_view(control_).substr(2)))
                    return fail(event, WsClose::BadPayload, "close reason not UTF-8");
            }
            event.kind = WsEvent::Kind::Close;
            event.code = code;
            event.payload.assign(control_.size() >= 2 ? std::string_view(control_).substr(2) : std::string_view());
        } else {
            event.kind = opcode_ == WsOpcode::Ping ? WsEvent::Kind::Ping : WsEvent::Kind::Pong;
            event.payload = control_;
        }
        control_.clear();
        return true;
    }
    // The fragment stays in message_ until a continuation with the final bit completes it.
    if (!fin_) return false;
    in_message_ = false;
    // Checked on the whole message, since a character may be split between fragments. The type
    // comes from the first frame, as opcode_ may by now be Continuation.
    if (message_opcode_ == WsOpcode::Text && !valid_text(message_))
        return fail(event, WsClose::BadPayload, "text not UTF-8");
    event.kind = message_opcode_ == WsOpcode::Text ? WsEvent::Kind::Text : WsEvent::Kind::Binary;
    // Hands the text over without a copy, so wiping it is now up to the caller.
    event.payload.swap(message_);
    message_.clear();
    return true;
}

std::string ws_frame(WsOpcode opcode, std::string_view payload) {
    std::string frame;
    const std::size_t n = payload.size();
    // The longest unmasked header is 10 bytes: two, and eight of extended length.
    frame.reserve(n + 10);
    frame.push_back(static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
    if (n < 126) {
        frame.push_back(static_cast<char>(n));
    } else if (n < 65536) {
        // Lengths go high byte first: 300 is sent as 126, 1, 44.
        frame.push_back(static_cast<char>(126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n & 0xFF));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((uint64_t{n} >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

std::string ws_close_frame(uint16_t code, std::string_view reason) {
    // At most 123 bytes. A reason that fits whole skips the loop below, so reason[keep] is never
    // read past the end.
    std::size_t keep = std::min<std::size_t>(reason.size(), MAX_CONTROL - 2);
    // Cut between characters, not inside one.
    while (keep < reason.size() && keep > 0 && (static_cast<unsigned char>(reason[keep]) & 0xC0) == 0x80) --keep;
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload.append(reason.substr(0, keep));
    return ws_frame(WsOpcode::Close, payload);
}

}  // namespace wg::web
