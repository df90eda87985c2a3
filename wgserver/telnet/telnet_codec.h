// The telnet protocol of one connection, without any I/O (RFC 854, 855,
// 1123, 1143): received bytes in, input lines and bytes to send back out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/telnet/line_editor.h"
#include "wgserver/telnet/terminal_mode.h"

namespace wg {

// Commands (RFC 854), options and TTYPE codes (RFC 1091). Prefixed, as
// <termios.h> and <arpa/telnet.h> define macros of the plain names.
inline constexpr uint8_t TN_SE = 240, TN_NOP = 241, TN_DM = 242, TN_BRK = 243, TN_IP = 244, TN_AO = 245, TN_AYT = 246,
                         TN_EC = 247, TN_EL = 248, TN_GA = 249, TN_SB = 250, TN_WILL = 251, TN_WONT = 252, TN_DO = 253,
                         TN_DONT = 254, TN_IAC = 255, TN_EOR = 239;
inline constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_EOR = 25, OPT_NAWS = 31;
inline constexpr uint8_t TTYPE_IS = 0, TTYPE_SEND = 1;

struct TelnetLimits {
    std::size_t line_capacity = 255;   // bytes kept of one line; the rest is dropped
    std::size_t flood_limit = 4096;    // input bytes without a line end before flooding()
    std::size_t subneg_capacity = 64;  // longer subnegotiations are discarded
};

// Whether a TTYPE name is a MUD client's (which edits its own input line).
bool is_mud_client(std::string_view terminal_type);

// What one feed() produced.
struct TelnetInput {
    std::vector<std::string> lines;  // complete lines, without their line end
    std::size_t cut = 0;             // how many of them were cut at line_capacity
    std::string reply;               // bytes to send back as they arose: negotiation
                                     // replies, the TTYPE request, AYT's answer, echo
    bool flooding = false;           // see TelnetCodec::flooding()
    bool tls = false;                // see TelnetCodec::tls_detected()
};

// One connection's telnet state. Data bytes go to the line editor
// (line_editor.h says what lines hold and how they are edited); IAC EC and
// IAC EL edit the line too.
//
// Negotiation follows the Q method of RFC 1143, so it cannot loop. We offer
// ECHO, SGA, BINARY and EOR and accept the client's NAWS, TTYPE, BINARY and
// SGA; everything else is refused. Nothing waits for an answer: a client
// that never negotiates (netcat) gets its lines processed at once.
class TelnetCodec {
public:
    explicit TelnetCodec(TelnetLimits limits = {});

    // The opening offer: IAC WILL ECHO, WILL SGA, DO NAWS, DO TTYPE,
    // WILL BINARY, DO BINARY, WILL EOR (less whatever the client already settled).
    std::string start();

    // Processes received bytes. Results are appended to `out`.
    void feed(std::span<const uint8_t> bytes, TelnetInput& out);
    TelnetInput feed(std::span<const uint8_t> bytes);
    TelnetInput feed(std::string_view bytes);

    // Output text in network form: a lone CR, a lone LF and CR LF all become
    // CR LF, and IAC (0xFF) is doubled. A CR at the end of one call and a LF
    // at the start of the next are one line end.
    std::string encode(std::string_view text);
    void encode(std::string_view text, std::string& out);

    // Output text in network form (lines end in CR LF) on its way to the
    // terminal. False when it can be sent as it is, IAC and all needing
    // nothing; else `out` (appended to) holds the bytes to send instead: the
    // line editor's redrawing and wrapping, IAC doubled, and the prompt's
    // end mark in line mode.
    bool screen_output(std::string_view text, std::string& out);
    // The width, when `text` would reach this screen as it reaches every
    // other screen in the same plain state at that width (whole lines, no
    // IAC, nothing typed or prompted on the row): then screen_output()'s
    // bytes for one such connection serve the others, each of which calls
    // shown_plain_lines() instead.
    std::optional<unsigned> plain_lines_width(std::string_view text);
    void shown_plain_lines() { editor_.shown_plain_lines(); }

    // The line editor's echo and redrawing go into TelnetInput::reply while
    // the client has agreed that we echo, the terminal is in character mode
    // and echo is on. set_echo(false) for passwords: then nothing at all is
    // echoed, not even the line end, and a client that echoes by itself is
    // asked to let us (so that it shows nothing). The setting applies from
    // the next byte fed; bytes typed ahead in the same feed() as the line
    // that prompted the change are echoed under the old setting. Returns the
    // negotiation to send.
    std::string set_echo(bool on);
    bool echo() const { return echo_on_; }
    // Whether we echo now (the client agreed to our WILL ECHO and echo is on).
    bool echoing() const;

    // The mode asked for (the user's setting; Automatic by default). Returns
    // the negotiation to send.
    std::string set_mode(TerminalMode mode);
    TerminalMode mode() const { return mode_; }
    // The mode in force: line mode when asked for, or automatically for a
    // client that refused our echo or is a MUD client.
    bool line_mode() const;

    // Asks the client to let an option be enabled or disabled on our side
    // (WILL/WONT) or on its side (DO/DONT), by RFC 1143: returns the bytes to
    // send, often none (already so, already asked, or queued behind the
    // answer to a pending request).
    std::string request_local(uint8_t option, bool enable);
    std::string request_remote(uint8_t option, bool enable);

    // Option states: whether the option is in effect on our side (we WILL)
    // and on the client's side (the client WILL).
    bool local_enabled(uint8_t option) const { return state_of(option).us == Q::Yes; }
    bool remote_enabled(uint8_t option) const { return state_of(option).him == Q::Yes; }

    // Window size from NAWS; 0 while unknown (or when the client sent 0).
    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    // Terminal type from TTYPE IS, printable ASCII only; empty while unknown.
    const std::string& terminal_type() const { return terminal_type_; }

    // The client sent more than flood_limit input bytes since its last line
    // end; stays set, and no line is made from then on (the one too long
    // neither). The server should close the connection.
    bool flooding() const { return flooding_; }
    // The stream began with a TLS handshake record (0x16 0x03); everything
    // from then on is ignored. The server should say this is a telnet port and close.
    bool tls_detected() const { return tls_; }

    // The bytes of the current, unfinished line (for tests and redrawing).
    const std::string& pending_line() const { return editor_.line(); }
    const LineEditor& editor() const { return editor_; }

private:
    // RFC 1143 per side of an option; the queue bit is kept separately.
    enum class Q : uint8_t { No, Yes, WantNo, WantYes };
    struct OptionState {
        Q us = Q::No;      // our side (WILL)
        Q him = Q::No;     // the client's side (DO)
        bool usq = false;  // opposite request queued
        bool himq = false;
    };
    enum class Parse : uint8_t { Data, Iac, Option, Sub, SubIac };

    void telnet_byte(uint8_t b, TelnetInput& out);
    void command(uint8_t cmd, TelnetInput& out);
    void negotiate(uint8_t verb, uint8_t option, TelnetInput& out);
    void ask(Q& state, bool& queued, uint8_t yes, uint8_t no, uint8_t option, bool enable, std::string& out);
    void ask_local(uint8_t option, bool enable, std::string& out);
    void ask_remote(uint8_t option, bool enable, std::string& out);
    void remote_became_enabled(uint8_t option, std::string& out);
    void subnegotiation_end(TelnetInput& out);

    void data_byte(uint8_t b, TelnetInput& out);
    void edited(EditorOutput& edit, TelnetInput& out);
    void sync_editor();
    void apply_mode(std::string& out);
    void count_input();

    static bool want_local(uint8_t option);
    static bool want_remote(uint8_t option);

    // The limits a connection's codec keeps (the line's is the editor's).
    uint32_t flood_limit_;
    uint32_t subneg_capacity_;

    // Every option this codec takes up is below KEPT_OPTIONS. The others are
    // refused whenever a client offers them, which leaves them off, so they
    // need a state only once asked for. Each option's state is kept in one
    // byte and worked on unpacked: a connection carries 32 bytes of option
    // states, not 1 KiB (the highest taken up is NAWS, 31).
    static constexpr std::size_t KEPT_OPTIONS = 32;
    static_assert(OPT_NAWS < KEPT_OPTIONS && OPT_EOR < KEPT_OPTIONS && OPT_TTYPE < KEPT_OPTIONS);
    using OtherOptions = std::array<uint8_t, 256 - KEPT_OPTIONS>;
    OptionState state_of(uint8_t option) const;
    void store(uint8_t option, const OptionState& state);
    std::array<uint8_t, KEPT_OPTIONS> options_{};
    std::unique_ptr<OtherOptions> other_options_;  // options from KEPT_OPTIONS up, once one is asked for
    bool ttype_requested_ = false;

    Parse parse_ = Parse::Data;
    uint8_t verb_ = 0;  // WILL/WONT/DO/DONT awaiting its option
    std::string sub_;   // subnegotiation so far (option byte first)
    bool sub_overflow_ = false;

    LineEditor editor_;
    std::size_t since_line_end_ = 0;  // input bytes since the last line end

    bool echo_on_ = true;
    bool encode_after_cr_ = false;
    TerminalMode mode_ = TerminalMode::Automatic;
    bool echo_refused_ = false;       // the client answered our WILL ECHO with DONT
    bool negotiated_ = false;         // the client has sent a negotiation: a telnet client
    bool line_mode_applied_ = false;  // the echo we asked for follows line mode

    uint16_t width_ = 0;
    uint16_t height_ = 0;
    std::string terminal_type_;

    std::size_t stream_pos_ = 0;  // counts the first two bytes, for TLS detection
    bool first_was_0x16_ = false;
    bool flooding_ = false;
    bool tls_ = false;
};

}  // namespace wg
