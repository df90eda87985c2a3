// Escape sequences in typed input: the keys a terminal sends, and whatever
// else an ESC or a C1 control begins, taken whole so that none of it is typed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wg {

// The sequences as the output filter (terminal_safe.h) takes them: CSI (ESC [
// or C1 in UTF-8) and SS3 (ESC O or C1) to their final byte, which is a key;
// OSC, DCS, SOS, PM and APC to ST (ESC \ or C1), BEL, CAN or SUB, or after
// ESCAPE_STRING_LIMIT bytes; two-byte and nF escapes with their final byte.
// A raw byte 0x9C ends a string too; another raw C1 byte ends it and counts
// as itself. The line end is no part of any sequence: the caller ends the
// line and calls reset().
class InputEscapes {
public:
    enum class Step : uint8_t {
        Taken,  // the byte was part of the sequence
        Key,    // it was a key's final byte: key() and params() say which
        Text,   // it ended the sequence and counts as itself
    };

    bool active() const { return state_ != State::None; }
    // ESC was typed: a sequence begins.
    void escape();
    // A C1 control typed in UTF-8 (U+0080 to U+009F): CSI and SS3 begin keys,
    // the string introducers a string, every other one is nothing.
    void c1(uint8_t code);
    // A byte while active().
    Step feed(uint8_t b);
    void reset() { state_ = State::None; }

    uint8_t key() const { return key_; }
    // The key's parameter bytes (CSI only), at most a few kept.
    std::string_view params() const { return {params_.data(), params_size_}; }

private:
    enum class State : uint8_t { None, Esc, Csi, Ss3, String, StringEsc };

    Step after_escape(uint8_t b);
    Step string_byte(uint8_t b);
    void begin_string();

    State state_ = State::None;
    bool intermediates_ = false;  // ESC and an nF intermediate: the next final byte ends it
    static constexpr std::size_t MAX_PARAMS = 8;
    std::array<char, MAX_PARAMS> params_{};
    uint8_t params_size_ = 0;
    uint8_t key_ = 0;
    uint16_t string_length_ = 0;  // bytes of the string so far, up to one past its limit
    uint8_t string_need_ = 0;     // continuation bytes of a UTF-8 character in it
    bool string_c2_ = false;      // that character began with 0xC2: perhaps a C1 control
};

}  // namespace wg
