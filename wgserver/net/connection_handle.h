// The host thread's side of one user's connection: what sessions call, and what the host knows of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wgserver/net/connection_link.h"
#include "wgserver/net/text_queue.h"
#include "wgserver/telnet/terminal_mode.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {

class Connection;

// What sits on top of a connection (the user's session). Both calls come from
// the host's loop, never from inside a host call.
class ConnectionEvents {
public:
    virtual ~ConnectionEvents() = default;
    virtual void on_line(std::string line) = 0;
    virtual void on_closed() = 0;
};

// Every call but the ones marked otherwise is the host thread's. Each becomes
// a message to the connection's loop through its link, delivered in the
// order made; what the connection has for the host (lines, the terminal mode
// in force, its close) comes back through arrived(). The handle is part of
// its connection's object: a shared_ptr to it keeps the connection.
class ConnectionHandle {
public:
    ConnectionHandle(const ConnectionHandle&) = delete;
    ConnectionHandle& operator=(const ConnectionHandle&) = delete;

    // Begins reading; call once.
    void start();

    // Whether the user's terminal shows what is typed; off for passwords.
    void set_echo(bool on);
    // The user's choice of terminal mode, and the mode in force ("character
    // mode", "line mode"; empty for a transport without one).
    void set_terminal_mode(TerminalMode mode);
    const std::string& terminal_mode_in_use() const;

    void set_events(ConnectionEvents* events);
    // The user logged on. Until then, across threads, each input line waits
    // for the host's answer before the next is decoded, so that the echo the
    // answer sets (off for a password) holds for what was typed after it.
    void set_label(std::string label);

    // The user follows an open auction in its room: no input, but not idle.
    void attended();

    // Queues text in network form (lines end in CR LF). Ignored once closing.
    void send(const SharedText& text);
    void send(std::string_view text);

    // Stops reading, writes what is queued (for at most a few seconds), then
    // closes. The reason goes to the console when it is not empty.
    void close_after_output(std::string_view reason);
    // Closes now, dropping queued output.
    void abort(std::string_view reason);

    // Any thread: what does not change over the connection's life.
    std::string_view transport_name() const;
    const std::string& peer_address() const;
    uint64_t id() const;
    // A last line written at once, as far as the socket takes it without
    // waiting, when the process is about to end.
    void last_words(std::string_view text);

    // "user@address" once logged on, else the address: for console lines.
    std::string describe() const;
    // A message from the connection's loop.
    void arrived(FromConnection& message);
    // Whether the host holds the connection until it hears of its close.
    bool kept() const { return self_keep_ != nullptr; }

private:
    friend class Connection;
    friend class ThreadLink;
    explicit ConnectionHandle(Connection& connection) : connection_(connection) {}

    Connection& connection_;
    ConnectionEvents* events_ = nullptr;
    std::string label_;
    std::string mode_in_use_;
    bool open_ = true;
    // Across threads, from start() until the host has heard of the close.
    std::shared_ptr<Connection> self_keep_;
    [[no_unique_address]] SequenceChecker host_thread_;
};

}  // namespace wg::live
