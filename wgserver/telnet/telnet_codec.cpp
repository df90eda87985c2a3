// The telnet protocol of one connection, without any I/O.
#include "wgserver/telnet/telnet_codec.h"

namespace wg {

namespace {

constexpr uint8_t NUL = 0x00, BS = 0x08, TAB = 0x09, LF = 0x0A, CR = 0x0D, ESC = 0x1B, DEL = 0x7F;

void send_verb(std::string& out, uint8_t verb, uint8_t option) {
    out += static_cast<char>(TN_IAC);
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Bytes of the last character of `s`: a UTF-8 lead byte with its
// continuation bytes, else the last byte alone.
std::size_t last_char_size(const std::string& s) {
    const std::size_t n = s.size();
    if (n == 0) return 0;
    if (!is_continuation(static_cast<uint8_t>(s[n - 1]))) return 1;
    for (std::size_t k = 2; k <= 4 && k <= n; ++k) {
        const auto b = static_cast<uint8_t>(s[n - k]);
        if (is_continuation(b)) continue;
        return b >= 0xC0 ? k : 1;
    }
    return 1;
}

// Drops a UTF-8 sequence left incomplete at the end of `s` (by a cut line).
void trim_incomplete_utf8(std::string& s) {
    const std::size_t n = s.size();
    for (std::size_t k = 1; k <= 4 && k <= n; ++k) {
        const auto b = static_cast<uint8_t>(s[n - k]);
        if (is_continuation(b)) continue;
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (k < need) s.resize(n - k);
        return;
    }
}

}  // namespace

TelnetCodec::TelnetCodec(TelnetLimits limits) : limits_(limits) {
    line_.reserve(limits_.line_capacity);
}

std::string TelnetCodec::start() {
    std::string out;
    ask_local(OPT_ECHO, true, out);
    ask_local(OPT_SGA, true, out);
    ask_remote(OPT_NAWS, true, out);
    ask_remote(OPT_TTYPE, true, out);
    ask_local(OPT_BINARY, true, out);
    ask_remote(OPT_BINARY, true, out);
    return out;
}

std::string TelnetCodec::request_local(uint8_t option, bool enable) {
    std::string out;
    ask_local(option, enable, out);
    return out;
}

std::string TelnetCodec::request_remote(uint8_t option, bool enable) {
    std::string out;
    ask_remote(option, enable, out);
    return out;
}

bool TelnetCodec::want_local(uint8_t option) {
    return option == OPT_ECHO || option == OPT_SGA || option == OPT_BINARY;
}

bool TelnetCodec::want_remote(uint8_t option) {
    return option == OPT_NAWS || option == OPT_TTYPE || option == OPT_BINARY || option == OPT_SGA;
}

void TelnetCodec::set_echo(bool on) { echo_on_ = on; }

bool TelnetCodec::echoing() const { return echo_on_ && us_[OPT_ECHO] == Q::Yes; }

// ---- input -----------------------------------------------------------------

TelnetInput TelnetCodec::feed(std::span<const uint8_t> bytes) {
    TelnetInput out;
    feed(bytes, out);
    return out;
}

TelnetInput TelnetCodec::feed(std::string_view bytes) {
    return feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TelnetCodec::feed(std::span<const uint8_t> bytes, TelnetInput& out) {
    for (const uint8_t b : bytes) {
        if (tls_) break;
        if (stream_pos_ < 2) {
            if (stream_pos_ == 0) {
                first_was_0x16_ = b == 0x16;
            } else if (first_was_0x16_ && b == 0x03) {
                tls_ = true;
                break;
            }
            ++stream_pos_;
        }
        telnet_byte(b, out);
    }
    out.flooding = out.flooding || flooding_;
    out.tls = out.tls || tls_;
}

void TelnetCodec::telnet_byte(uint8_t b, TelnetInput& out) {
    switch (parse_) {
    case Parse::Data:
        if (b == TN_IAC) {
            parse_ = Parse::Iac;
        } else {
            data_byte(b, out);
        }
        break;
    case Parse::Iac:
        parse_ = Parse::Data;
        if (b == TN_IAC) {
            data_byte(b, out);
        } else {
            command(b, out);
        }
        break;
    case Parse::Option:
        parse_ = Parse::Data;
        negotiate(verb_, b, out);
        break;
    case Parse::Sub:
    case Parse::SubIac:
        if (parse_ == Parse::Sub && b == TN_IAC) {
            parse_ = Parse::SubIac;
            break;
        }
        if (parse_ == Parse::SubIac) {
            if (b == TN_SE) {
                parse_ = Parse::Data;
                subnegotiation_end();
                break;
            }
            if (b != TN_IAC) {
                // IAC and a command inside a subnegotiation: the peer broke it
                // off. Drop it and take the command as such.
                parse_ = Parse::Data;
                sub_.clear();
                command(b, out);
                break;
            }
            parse_ = Parse::Sub;  // IAC IAC: the byte 0xFF
        }
        if (sub_.size() < limits_.subneg_capacity) {
            sub_ += static_cast<char>(b);
        } else {
            sub_overflow_ = true;
            count_input();
        }
        break;
    }
}

void TelnetCodec::command(uint8_t cmd, TelnetInput& out) {
    switch (cmd) {
    case TN_WILL:
    case TN_WONT:
    case TN_DO:
    case TN_DONT:
        verb_ = cmd;
        parse_ = Parse::Option;
        break;
    case TN_SB:
        parse_ = Parse::Sub;
        sub_.clear();
        sub_overflow_ = false;
        break;
    case TN_EC:
        erase_char(out);
        break;
    case TN_EL:
        erase_line(out);
        break;
    case TN_AYT:
        out.reply += "\r\n[Yes]\r\n";
        break;
    default:  // NOP, DM, BRK, IP, AO, GA, a stray SE, unknown commands
        break;
    }
}

// RFC 1143, section 7: receiving WILL/WONT (the client's side, `him`) and
// DO/DONT (our side, `us`). A request we did not make is answered only when
// it changes the state, so two Q method peers can never loop.
void TelnetCodec::negotiate(uint8_t verb, uint8_t option, TelnetInput& out) {
    std::string& r = out.reply;
    const bool remote = verb == TN_WILL || verb == TN_WONT;
    const bool positive = verb == TN_WILL || verb == TN_DO;
    Q& state = remote ? him_[option] : us_[option];
    bool& queued = remote ? himq_[option] : usq_[option];
    const uint8_t agree = remote ? TN_DO : TN_WILL;
    const uint8_t refuse = remote ? TN_DONT : TN_WONT;
    bool enabled = false;

    if (positive) {
        switch (state) {
        case Q::No:
            if (remote ? want_remote(option) : want_local(option)) {
                state = Q::Yes;
                send_verb(r, agree, option);
                enabled = true;
            } else {
                send_verb(r, refuse, option);
            }
            break;
        case Q::Yes:
            break;
        case Q::WantNo:  // an error by the peer: it answered our refusal with a yes
            state = queued ? Q::Yes : Q::No;
            enabled = queued;
            queued = false;
            break;
        case Q::WantYes:
            if (queued) {
                state = Q::WantNo;
                queued = false;
                send_verb(r, refuse, option);
            } else {
                state = Q::Yes;
                enabled = true;
            }
            break;
        }
    } else {
        switch (state) {
        case Q::No:
            break;
        case Q::Yes:
            state = Q::No;
            send_verb(r, refuse, option);
            break;
        case Q::WantNo:
            if (queued) {
                state = Q::WantYes;
                queued = false;
                send_verb(r, agree, option);
            } else {
                state = Q::No;
            }
            break;
        case Q::WantYes:
            state = Q::No;
            queued = false;
            break;
        }
    }
    if (enabled && remote) remote_became_enabled(option, r);
}

// RFC 1143, section 7: asking for an option to be enabled or disabled, on
// either side; `yes` and `no` are the verbs that ask (WILL/WONT or DO/DONT).
void TelnetCodec::ask(Q& state, bool& queued, uint8_t yes, uint8_t no, uint8_t option, bool enable,
                      std::string& out) {
    switch (state) {
    case Q::No:
        if (enable) {
            state = Q::WantYes;
            send_verb(out, yes, option);
        }
        break;
    case Q::Yes:
        if (!enable) {
            state = Q::WantNo;
            send_verb(out, no, option);
        }
        break;
    case Q::WantNo:
        queued = enable;
        break;
    case Q::WantYes:
        queued = !enable;
        break;
    }
}

void TelnetCodec::ask_local(uint8_t option, bool enable, std::string& out) {
    ask(us_[option], usq_[option], TN_WILL, TN_WONT, option, enable, out);
}

void TelnetCodec::ask_remote(uint8_t option, bool enable, std::string& out) {
    ask(him_[option], himq_[option], TN_DO, TN_DONT, option, enable, out);
}

void TelnetCodec::remote_became_enabled(uint8_t option, std::string& out) {
    if (option == OPT_TTYPE && !ttype_requested_) {
        ttype_requested_ = true;
        out += static_cast<char>(TN_IAC);
        out += static_cast<char>(TN_SB);
        out += static_cast<char>(OPT_TTYPE);
        out += static_cast<char>(TTYPE_SEND);
        out += static_cast<char>(TN_IAC);
        out += static_cast<char>(TN_SE);
    }
}

void TelnetCodec::subnegotiation_end() {
    const std::string sub = std::move(sub_);
    sub_.clear();
    if (sub_overflow_ || sub.empty()) return;
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(sub[i]); };
    if (byte(0) == OPT_NAWS && sub.size() == 5) {
        width_ = static_cast<uint16_t>(byte(1) << 8 | byte(2));
        height_ = static_cast<uint16_t>(byte(3) << 8 | byte(4));
    } else if (byte(0) == OPT_TTYPE && sub.size() >= 2 && byte(1) == TTYPE_IS) {
        std::string name;
        for (std::size_t i = 2; i < sub.size(); ++i) {
            if (byte(i) >= 0x20 && byte(i) <= 0x7E) name += sub[i];
        }
        terminal_type_ = std::move(name);
    }
}

// ---- data bytes and lines --------------------------------------------------

void TelnetCodec::count_input() {
    if (++since_line_end_ > limits_.flood_limit) flooding_ = true;
}

void TelnetCodec::data_byte(uint8_t b, TelnetInput& out) {
    count_input();
    if (after_cr_) {
        after_cr_ = false;
        if (b == LF || b == NUL) return;  // the second half of CR LF or CR NUL
    }
    if (b == CR || b == LF) {
        end_line(out);
        after_cr_ = b == CR;
        return;
    }
    switch (esc_) {
    case Esc::None:
        break;
    case Esc::Esc:
        if (b >= 0x20 && b <= 0x2F) return;  // intermediate bytes
        if (b >= 0x30 && b <= 0x7E) {
            esc_ = b == '[' ? Esc::Csi : b == 'O' ? Esc::Ss3 : Esc::None;
            return;
        }
        esc_ = Esc::None;  // ESC before a control or a byte >= 0x7F: the ESC alone
        break;
    case Esc::Csi:
        if (b >= 0x20 && b <= 0x3F) return;  // parameter and intermediate bytes
        esc_ = Esc::None;
        if (b >= 0x40 && b <= 0x7E) return;  // the final byte
        break;  // anything else breaks the sequence off and counts as itself
    case Esc::Ss3:
        esc_ = Esc::None;
        if (b >= 0x20 && b <= 0x7E) return;
        break;
    }
    if (b == ESC) {
        esc_ = Esc::Esc;
        return;
    }
    if (b == BS || b == DEL) {
        erase_char(out);
        return;
    }
    if (b == TAB) b = ' ';
    if (b < 0x20) return;
    accept(b, out);
}

void TelnetCodec::accept(uint8_t b, TelnetInput& out) {
    if (b >= 0x80 && b <= 0x9F && !line_.empty() && static_cast<uint8_t>(line_.back()) == 0xC2) {
        // U+0080..U+009F: a C1 control in UTF-8. (The 0xC2 was echoed only
        // when it is a stray one an erase uncovered.)
        c2_deferred_ = false;
        line_.pop_back();
        return;
    }
    flush_deferred_echo(out);
    if (line_.size() >= limits_.line_capacity) {
        ++dropped_;
        return;
    }
    line_ += static_cast<char>(b);
    if (b == 0xC2) {
        c2_deferred_ = true;  // echoed once the next byte shows it is no C1 control
    } else {
        const char c = static_cast<char>(b);
        echo_bytes(std::string_view(&c, 1), out);
    }
}

void TelnetCodec::flush_deferred_echo(TelnetInput& out) {
    if (!c2_deferred_) return;
    c2_deferred_ = false;
    echo_bytes("\xC2", out);
}

bool TelnetCodec::erase_char(TelnetInput& out) {
    if (line_.empty()) return false;
    if (c2_deferred_) {  // never echoed, so nothing to erase on the screen
        c2_deferred_ = false;
        line_.pop_back();
        return true;
    }
    line_.resize(line_.size() - last_char_size(line_));
    echo_bytes("\b \b", out);
    return true;
}

void TelnetCodec::erase_line(TelnetInput& out) {
    while (erase_char(out)) {
    }
}

void TelnetCodec::end_line(TelnetInput& out) {
    flush_deferred_echo(out);
    if (dropped_ > 0) trim_incomplete_utf8(line_);
    out.lines.push_back(std::move(line_));
    line_.clear();
    line_.reserve(limits_.line_capacity);
    dropped_ = 0;
    esc_ = Esc::None;
    since_line_end_ = 0;
    echo_bytes("\r\n", out);
}

void TelnetCodec::echo_bytes(std::string_view bytes, TelnetInput& out) {
    if (!echoing()) return;
    for (const char c : bytes) {
        out.reply += c;
        if (static_cast<uint8_t>(c) == TN_IAC) out.reply += c;
    }
}

// ---- output ----------------------------------------------------------------

std::string TelnetCodec::encode(std::string_view text) {
    std::string out;
    encode(text, out);
    return out;
}

void TelnetCodec::encode(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size() + text.size() / 16 + 2);
    for (const char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (encode_after_cr_) {
            encode_after_cr_ = false;
            if (b == LF) continue;
        }
        if (b == CR || b == LF) {
            out += "\r\n";
            encode_after_cr_ = b == CR;
        } else if (b == TN_IAC) {
            out += "\xFF\xFF";
        } else {
            out += c;
        }
    }
}

}  // namespace wg
