// How a connection's host-side handle and its loop-side connection reach each other: the messages and the link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wgserver/net/text_queue.h"
#include "wgserver/telnet/terminal_mode.h"

namespace wg::live {

class Connection;

// What the host thread tells a connection, in the host's order.
struct ToConnection {
    enum class Kind : uint8_t {
        Start,             // begin reading (the connection was just accepted)
        Text,              // queue texts[index]
        Echo,              // the terminal's echo on or off
        Mode,              // the user's choice of terminal mode
        Label,             // logged on as words[index]; input no longer waits for each line's answer
        CloseAfterOutput,  // words[index]: the reason for the console
        Abort,             // the same
        Resume,            // the line handed over has been answered: go on reading
        Attended,          // the user follows an open auction: as good as a line typed
    };
    // 16 bytes: a broadcast to N members is N of these. The connection is
    // kept alive by the host until its close (or by the batch's `keep`).
    Connection* connection = nullptr;
    uint32_t index = 0;
    Kind kind = Kind::Text;
    bool on = false;
    TerminalMode mode = TerminalMode::Automatic;
};

// Whether a message of this kind carries words (a label, a reason).
constexpr bool has_words(ToConnection::Kind kind) {
    return kind == ToConnection::Kind::Label || kind == ToConnection::Kind::CloseAfterOutput ||
           kind == ToConnection::Kind::Abort;
}

// What a connection tells the host thread, in its order.
struct FromConnection {
    enum class Kind : uint8_t {
        Line,  // a typed line
        Mode,  // the terminal mode now in force, named in `line`
        Closed,
    };
    Kind kind;
    std::shared_ptr<Connection> connection;
    std::string line;
};

// The way between the two halves of a connection. The ThreadLink carries
// messages between the host thread and an I/O thread in batches; the direct
// link, for a connection on the host's own loop, applies each one at once.
// The handle and the connection make the same calls either way.
class ConnectionLink {
public:
    virtual ~ConnectionLink() = default;

    // Host thread.
    virtual void start(Connection& connection) = 0;
    virtual void send_text(Connection& connection, const SharedText& text) = 0;
    virtual void send(ToConnection::Kind kind, Connection& connection, bool on = false, std::string words = {},
                      TerminalMode mode = TerminalMode::Automatic) = 0;
    // The host's last hold on a connection (none on a direct link), let go
    // once the connection's loop has taken everything sent before.
    virtual void release(std::shared_ptr<Connection> connection) = 0;
    // The connection's loop.
    virtual void to_host(FromConnection message) = 0;
    // True when the host answers on another thread: input before log-on then
    // waits for each line's answer, and broadcasts are copied per thread.
    virtual bool across_threads() const = 0;
};

// The link of a connection that lives on the host's loop: what the host
// sends is applied at once, a line and a mode reach the host at once, and a
// close is posted (it may happen inside a host call, and the session's
// log-off must wait until that call ends). It holds nothing of its own.
class DirectLink final : public ConnectionLink {
public:
    static DirectLink& instance();

    void start(Connection& connection) override;
    void send_text(Connection& connection, const SharedText& text) override;
    void send(ToConnection::Kind kind, Connection& connection, bool on, std::string words, TerminalMode mode) override;
    void release(std::shared_ptr<Connection>) override {}
    void to_host(FromConnection message) override;
    bool across_threads() const override { return false; }
};

}  // namespace wg::live
