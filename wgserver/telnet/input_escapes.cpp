// Escape sequences in typed input, taken whole.
#include "wgserver/telnet/input_escapes.h"

#include "wgserver/text/terminal_safe.h"

namespace wg {

namespace {

constexpr uint8_t BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B;
constexpr uint8_t C1_SS3 = 0x8F, C1_DCS = 0x90, C1_SOS = 0x98, C1_CSI = 0x9B, C1_ST = 0x9C, C1_OSC = 0x9D, C1_PM = 0x9E,
                  C1_APC = 0x9F;

std::size_t continuation_count(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return 0;
}

}  // namespace

void InputEscapes::escape() {
    state_ = State::Esc;
    intermediates_ = false;
}

void InputEscapes::c1(uint8_t code) {
    switch (code) {
    case C1_CSI:
    case C1_SS3:
        state_ = code == C1_CSI ? State::Csi : State::Ss3;
        params_size_ = 0;
        return;
    case C1_OSC:
    case C1_DCS:
    case C1_SOS:
    case C1_PM:
    case C1_APC:
        begin_string();
        return;
    default:
        return;  // any other C1 control is dropped
    }
}

void InputEscapes::begin_string() {
    state_ = State::String;
    string_length_ = 0;
    string_need_ = 0;
    string_c2_ = false;
}

InputEscapes::Step InputEscapes::feed(uint8_t b) {
    switch (state_) {
    case State::None:
        return Step::Text;
    case State::Esc:
        return after_escape(b);
    case State::Csi:
        if (b >= 0x20 && b <= 0x3F) {  // parameter and intermediate bytes
            if (params_size_ < MAX_PARAMS) params_[params_size_++] = static_cast<char>(b);
            return Step::Taken;
        }
        state_ = State::None;
        if (b >= 0x40 && b <= 0x7E) {
            key_ = b;
            return Step::Key;
        }
        return Step::Text;
    case State::Ss3:
        state_ = State::None;
        if (b >= 0x20 && b <= 0x7E) {
            params_size_ = 0;
            key_ = b;
            return Step::Key;
        }
        return Step::Text;
    case State::String:
        return string_byte(b);
    case State::StringEsc:
        if (b == '\\') {  // ESC and a backslash: the string's terminator
            state_ = State::None;
            return Step::Taken;
        }
        escape();  // a new escape: the string ends there
        return after_escape(b);
    }
    return Step::Text;
}

InputEscapes::Step InputEscapes::after_escape(uint8_t b) {
    if (b >= 0x20 && b <= 0x2F) {  // intermediate bytes
        intermediates_ = true;
        return Step::Taken;
    }
    if (b < 0x30 || b > 0x7E) {
        state_ = State::None;  // ESC before a control or a byte >= 0x7F: the ESC alone
        return Step::Text;
    }
    params_size_ = 0;
    if (intermediates_)
        state_ = State::None;  // the final byte of an nF escape
    else if (b == '[')
        state_ = State::Csi;
    else if (b == 'O')
        state_ = State::Ss3;
    else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_')
        begin_string();  // OSC, DCS, SOS, PM, APC: a string to drop alike
    else
        state_ = State::None;
    return Step::Taken;
}

// A byte of a string's payload: UTF-8 in it is followed, so that a C1
// control in UTF-8 is told from a continuation byte.
InputEscapes::Step InputEscapes::string_byte(uint8_t b) {
    if (++string_length_ > ESCAPE_STRING_LIMIT) {
        state_ = State::None;  // no terminator in sight: what follows is typed text
        return Step::Text;
    }
    if (string_need_ > 0 && (b & 0xC0) == 0x80) {
        if (string_c2_ && b <= 0x9F) {  // U+0080 to U+009F: a C1 control in UTF-8
            state_ = State::None;
            if (b != C1_ST) c1(b);
            return Step::Taken;
        }
        string_c2_ = false;
        --string_need_;
        return Step::Taken;
    }
    string_need_ = static_cast<uint8_t>(continuation_count(b));
    string_c2_ = b == 0xC2;
    if (string_need_ > 0) return Step::Taken;
    if (b == BEL || b == CAN || b == SUB) {
        state_ = State::None;
        return Step::Taken;
    }
    if (b == ESC) {
        state_ = State::StringEsc;
        return Step::Taken;
    }
    if (b >= 0x80 && b <= 0x9F) {  // a raw C1 byte: ST ends the string, another is read as itself
        state_ = State::None;
        return b == C1_ST ? Step::Taken : Step::Text;
    }
    return Step::Taken;
}

}  // namespace wg
