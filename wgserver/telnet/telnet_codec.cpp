// The telnet protocol of one connection, without any I/O.
#include "wgserver/telnet/telnet_codec.h"

#include <algorithm>

namespace wg {

namespace {

constexpr uint8_t LF = 0x0A, CR = 0x0D;

void send_verb(std::string& out, uint8_t verb, uint8_t option) {
    out += static_cast<char>(TN_IAC);
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
}

bool equal_ignoring_case_prefix(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

// The names MUD clients answer TTYPE with (the first of their answers),
// compared by their beginning, case ignored.
bool is_mud_client(std::string_view terminal_type) {
    static constexpr std::string_view names[] = {
        "tintin",    "mudlet",    "mushclient", "zmud",     "cmud",     "kbtin", "tinyfugue", "tf-",  "potato",
        "blowtorch", "mudrammer", "beip",       "atlantis", "mudgamer", "axmud", "lyntin",    "gmud", "mudmaster",
    };
    for (std::string_view name : names)
        if (equal_ignoring_case_prefix(terminal_type, name)) return true;
    return false;
}

TelnetCodec::TelnetCodec(TelnetLimits limits)
    : flood_limit_(static_cast<uint32_t>(std::min<std::size_t>(limits.flood_limit, UINT32_MAX))),
      subneg_capacity_(static_cast<uint32_t>(std::min<std::size_t>(limits.subneg_capacity, UINT32_MAX))),
      editor_(limits.line_capacity) {}

std::string TelnetCodec::start() {
    std::string out;
    ask_local(OPT_ECHO, true, out);
    ask_local(OPT_SGA, true, out);
    ask_remote(OPT_NAWS, true, out);
    ask_remote(OPT_TTYPE, true, out);
    ask_local(OPT_BINARY, true, out);
    ask_remote(OPT_BINARY, true, out);
    ask_local(OPT_EOR, true, out);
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
    return option == OPT_ECHO || option == OPT_SGA || option == OPT_BINARY || option == OPT_EOR;
}

bool TelnetCodec::want_remote(uint8_t option) {
    return option == OPT_NAWS || option == OPT_TTYPE || option == OPT_BINARY || option == OPT_SGA;
}

std::string TelnetCodec::set_echo(bool on) {
    echo_on_ = on;
    std::string out;
    apply_mode(out);
    sync_editor();
    return out;
}

bool TelnetCodec::echoing() const { return echo_on_ && local_enabled(OPT_ECHO); }

// An option's byte: our side in bits 0-1, the client's in 2-3, the queue bits in 4 and 5.
TelnetCodec::OptionState TelnetCodec::state_of(uint8_t option) const {
    uint8_t packed = 0;
    if (option < KEPT_OPTIONS)
        packed = options_[option];
    else if (other_options_)
        packed = (*other_options_)[option - KEPT_OPTIONS];
    return {static_cast<Q>(packed & 3), static_cast<Q>(packed >> 2 & 3), (packed & 16) != 0, (packed & 32) != 0};
}

void TelnetCodec::store(uint8_t option, const OptionState& state) {
    const auto packed = static_cast<uint8_t>(static_cast<uint8_t>(state.us) | static_cast<uint8_t>(state.him) << 2 |
                                             (state.usq ? 16 : 0) | (state.himq ? 32 : 0));
    if (option < KEPT_OPTIONS) {
        options_[option] = packed;
        return;
    }
    if (!other_options_) {
        if (packed == 0) return;  // off, as every option never asked for
        other_options_ = std::make_unique<OtherOptions>();
    }
    (*other_options_)[option - KEPT_OPTIONS] = packed;
}

std::string TelnetCodec::set_mode(TerminalMode mode) {
    mode_ = mode;
    std::string out;
    apply_mode(out);
    sync_editor();
    return out;
}

bool TelnetCodec::line_mode() const {
    switch (mode_) {
    case TerminalMode::Character:
        return false;
    case TerminalMode::Line:
        return true;
    case TerminalMode::Automatic:
        return echo_refused_ || is_mud_client(terminal_type_);
    }
    return false;
}

// Our echo follows the mode: on in character mode; off in line mode, but on
// (and unused) at a password, which keeps it off the client's screen.
void TelnetCodec::apply_mode(std::string& out) {
    const bool want_echo = !line_mode() || !echo_on_;
    if (line_mode_applied_ == !want_echo) return;
    if (want_echo && echo_refused_ && echo_on_) return;  // asked once; not again but for a password
    line_mode_applied_ = !want_echo;
    // A WONT cannot be refused, and some MUD clients never answer it: left
    // waiting for that answer, the WILL for a password would never be sent.
    if (OptionState echo = state_of(OPT_ECHO); want_echo && echo.us == Q::WantNo) {
        echo.us = Q::No;
        echo.usq = false;
        store(OPT_ECHO, echo);
    }
    ask_local(OPT_ECHO, want_echo, out);
}

void TelnetCodec::sync_editor() {
    // The editor owns the input row while the client leaves echoing to us:
    // in character mode, and at a password in either mode.
    editor_.set_echo(local_enabled(OPT_ECHO) && (!echo_on_ || !line_mode()));
    editor_.set_hidden(!echo_on_);
    editor_.set_width(width_);
}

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
                subnegotiation_end(out);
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
        if (sub_.size() < subneg_capacity_) {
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
    case TN_EC: {
        sync_editor();
        EditorOutput edit;
        editor_.erase_char(edit);
        edited(edit, out);
        break;
    }
    case TN_EL: {
        sync_editor();
        EditorOutput edit;
        editor_.erase_line(edit);
        edited(edit, out);
        break;
    }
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
    const uint8_t agree = remote ? TN_DO : TN_WILL;
    const uint8_t refuse = remote ? TN_DONT : TN_WONT;
    if (option >= KEPT_OPTIONS && !other_options_) {
        // An option never asked for is off on both sides: an offer is
        // refused and a refusal changes nothing, with no state to keep.
        negotiated_ = true;
        if (positive) send_verb(r, refuse, option);
        apply_mode(r);
        sync_editor();
        return;
    }
    OptionState option_state = state_of(option);
    Q& state = remote ? option_state.him : option_state.us;
    bool& queued = remote ? option_state.himq : option_state.usq;
    bool enabled = false;
    negotiated_ = true;
    if (!remote && !positive && option == OPT_ECHO && state == Q::WantYes && echo_on_ && !line_mode_applied_)
        echo_refused_ = true;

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
    store(option, option_state);
    if (enabled && remote) remote_became_enabled(option, r);
    apply_mode(r);
    sync_editor();
}

// RFC 1143, section 7: asking for an option to be enabled or disabled, on
// either side; `yes` and `no` are the verbs that ask (WILL/WONT or DO/DONT).
void TelnetCodec::ask(Q& state, bool& queued, uint8_t yes, uint8_t no, uint8_t option, bool enable, std::string& out) {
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
    OptionState state = state_of(option);
    ask(state.us, state.usq, TN_WILL, TN_WONT, option, enable, out);
    store(option, state);
}

void TelnetCodec::ask_remote(uint8_t option, bool enable, std::string& out) {
    OptionState state = state_of(option);
    ask(state.him, state.himq, TN_DO, TN_DONT, option, enable, out);
    store(option, state);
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

void TelnetCodec::subnegotiation_end(TelnetInput& out) {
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
        apply_mode(out.reply);  // a MUD client gets line mode
    }
    sync_editor();
}

// The editor's results: lines as they come, its screen bytes as echo.
void TelnetCodec::edited(EditorOutput& edit, TelnetInput& out) {
    if (edit.screen.find('\xFF') == std::string::npos) {
        out.reply += edit.screen;
    } else {
        for (char c : edit.screen) {
            out.reply += c;
            if (static_cast<uint8_t>(c) == TN_IAC) out.reply += c;
        }
    }
    if (edit.lines.empty()) return;
    since_line_end_ = 0;
    for (auto& line : edit.lines) out.lines.push_back(std::move(line));
    out.cut += edit.cut;
}

// ---- data bytes and lines --------------------------------------------------

void TelnetCodec::count_input() {
    if (++since_line_end_ > flood_limit_) flooding_ = true;
}

void TelnetCodec::data_byte(uint8_t b, TelnetInput& out) {
    count_input();
    // A line past the limit is refused whole: nothing of it, nor of what
    // follows, becomes a line that someone else would read.
    if (flooding_) return;
    // Most bytes give back nothing or a byte of echo: the results are this
    // byte's own, and an idle connection keeps no buffer for them.
    EditorOutput edit;
    editor_.feed(b, edit);
    edited(edit, out);
}

// ---- output ----------------------------------------------------------------

bool TelnetCodec::screen_output(std::string_view text, std::string& out) {
    std::string screen;
    sync_editor();
    const bool changed = editor_.output(text, screen);
    const std::string_view shown = changed ? std::string_view(screen) : text;
    // A telnet client that is in line mode is told where a prompt ends;
    // netcat, which negotiates nothing, would show the bytes.
    const bool mark = line_mode() && negotiated_ && !shown.empty() && shown.back() != '\n';
    if (!changed && !mark && text.find('\xFF') == std::string_view::npos) return false;
    // Screen bytes as they are (the editor's CR without LF returns to the
    // row's start), IAC doubled.
    out.reserve(out.size() + shown.size() + 2);
    for (const char c : shown) {
        out += c;
        if (static_cast<uint8_t>(c) == TN_IAC) out += c;
    }
    if (mark) {
        out += static_cast<char>(TN_IAC);
        out += static_cast<char>(local_enabled(OPT_EOR) ? TN_EOR : TN_GA);
    }
    return true;
}

std::optional<unsigned> TelnetCodec::plain_lines_width(std::string_view text) {
    sync_editor();
    // A text ending in a line end gets no prompt mark; an IAC would be doubled.
    if (!editor_.takes_plain_lines(text) || text.find('\xFF') != std::string_view::npos) return std::nullopt;
    return editor_.width();
}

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
