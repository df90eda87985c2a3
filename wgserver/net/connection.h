// One user's connection, whatever carries it: input lines in, queued text out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "wgserver/net/output_queue.h"
#include "wgserver/net/thread_link.h"
#include "wgserver/telnet/terminal_mode.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {
class FlushList;
}

namespace wg::live {

// What sits on top of a connection (the user's session). Both calls come from
// the event loop, never from inside a host call.
class ConnectionEvents {
public:
    virtual ~ConnectionEvents() = default;
    virtual void on_line(std::string line) = 0;
    virtual void on_closed() = 0;
};

struct ConnectionLimits {
    std::size_t max_queue = 256 * 1024;
    std::size_t line_capacity = 255;
    unsigned idle_timeout = 0;  // seconds; 0: never
};

// The transport-independent half. A transport (telnet, and later others)
// derives from it, hands each input line it decodes to receive_line(), sends
// what transport_send() is given as far as the socket takes it at once, and
// reports with writable() when the socket takes more.
//
// A connection lives on one event loop for its whole life: the host's, or,
// with a ThreadLink, an I/O thread's. The public members are the host
// thread's; with a link they become messages to the connection's thread,
// delivered in the order they were made, and what the connection has for the
// host (lines, its terminal mode, its close) comes back the same way.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::io_context& io, const ConnectionLimits& limits, std::string peer_address);
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Before start(): the connection's loop is an I/O thread's, reached through `link`.
    void set_link(ThreadLink* link) { link_ = link; }
    // Begins reading; call once, on a connection owned by a shared_ptr.
    void start();

    virtual std::string_view transport_name() const = 0;
    // Whether the user's terminal shows what is typed; off for passwords.
    void set_echo(bool on);
    // The user's choice of terminal mode, and the mode in force ("character
    // mode", "line mode"; empty for a transport without one).
    void set_terminal_mode(TerminalMode mode);
    std::string terminal_mode_in_use() const;

    void set_events(ConnectionEvents* events) { events_ = events; }
    // The user logged on. Until then, on an I/O thread, each input line waits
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
    // A last line written at once, as far as the socket takes it without
    // waiting, when the process is about to end. From any thread.
    virtual void last_words(std::string_view) {}

    const std::string& peer_address() const { return peer_address_; }
    uint64_t id() const { return id_; }
    // "user@address" once logged on, else the address: for console lines.
    std::string describe() const;
    // The connection's own loop: the flush list's call, and the link's messages.
    void flush_due();
    void apply(ToConnection& message, ToConnections& batch);
    // The host thread: a message from the connection's I/O thread.
    void arrived(FromConnection& message);

protected:
    // Starts the transport after construction (shared_from_this works then).
    virtual void transport_start() = 0;
    virtual void transport_set_echo(bool on) = 0;
    virtual void transport_set_terminal_mode(TerminalMode) {}
    virtual std::string transport_mode_in_use() const { return {}; }
    // Sends what it can of `bytes` without waiting; returns how much went.
    // would_block in `ec` (or a short count) means the socket is full.
    virtual std::size_t transport_send(std::string_view bytes, boost::system::error_code& ec) = 0;
    // Calls writable() once the socket takes more (or with the error).
    virtual void transport_wait_writable() = 0;
    // Closes the underlying socket; pending operations then end with errors.
    virtual void transport_close() = 0;
    // Goes on decoding input held back while a line waited for its answer.
    virtual void transport_resume() {}
    // Transport-specific form of queued text (the telnet one doubles IAC).
    // Takes a reference: the members of a broadcast share `text`, and its
    // count is touched only by those who keep it as it is.
    virtual SharedText transport_encode(const SharedText& text) { return text; }

    void receive_line(std::string line);
    // Tells the typist that a line lost what did not fit in the input line.
    void line_was_cut();
    // Whether this connection lives on an I/O thread, one of several.
    bool on_io_thread() const { return link_ != nullptr; }
    // True when the transport must hold further input until transport_resume().
    bool input_waits() const { return link_ != nullptr && !logged_on_; }
    // Tells the host thread when negotiation has changed the mode in force.
    void report_terminal_mode();
    // Queues transport bytes (negotiation, echo) as they are, in order with text.
    void send_raw(std::string bytes);
    // On the connection's own loop: what send() and close_after_output() do there.
    void queue_text(const SharedText& text);
    void begin_close(std::string_view reason);
    void writable(const boost::system::error_code& ec);
    void transport_failed(const boost::system::error_code& ec);
    bool reading() const { return state_ == State::Open; }

    boost::asio::io_context& io_;

private:
    enum class State { Open, Draining, Closed };

    void push_or_drop(SharedText text);
    void schedule_flush();
    void flush();
    void close_now(std::string_view reason);
    void finish_close();
    void count_as_input();
    void arm_idle_timer();
    std::chrono::seconds idle_warning_after() const;
    void idle_check();

    ConnectionLimits limits_;
    std::string peer_address_;
    uint64_t id_;
    ThreadLink* link_ = nullptr;

    // The connection's own loop.
    std::string label_;
    bool logged_on_ = false;
    std::string reported_mode_;
    State state_ = State::Open;
    OutputQueue queue_;
    FlushList& flush_list_;
    bool flush_posted_ = false;
    bool waiting_writable_ = false;
    bool closed_reported_ = false;
    boost::asio::steady_timer idle_timer_;
    boost::asio::steady_timer grace_timer_;
    std::chrono::steady_clock::time_point last_input_;
    bool idle_warned_ = false;

    // The host thread (the same loop without a link).
    ConnectionEvents* events_ = nullptr;
    std::string host_label_;
    std::string host_mode_in_use_;
    bool host_open_ = true;
    // With a link, from start() until the host has heard of the close.
    std::shared_ptr<Connection> self_keep_;

    // The two threads above, checked in every member that is one's (a
    // connection without a link has both on the host's).
    [[no_unique_address]] SequenceChecker loop_thread_;
    [[no_unique_address]] SequenceChecker host_thread_;
    friend class ThreadLink;
};

}  // namespace wg::live
