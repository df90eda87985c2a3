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

#include "wgserver/live/output_queue.h"
#include "wgserver/telnet/terminal_mode.h"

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
    unsigned idle_timeout = 0;               // seconds; 0: never
};

// The transport-independent half. A transport (telnet, and later others)
// derives from it, hands each input line it decodes to receive_line(), sends
// what transport_send() is given as far as the socket takes it at once, and
// reports with writable() when the socket takes more.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::io_context& io, const ConnectionLimits& limits, std::string peer_address);
    virtual ~Connection() = default;
    // Begins reading; call once, on a connection owned by a shared_ptr.
    void start();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    virtual std::string_view transport_name() const = 0;
    // Whether the user's terminal shows what is typed; off for passwords.
    virtual void set_echo(bool on) = 0;
    // The user's choice of terminal mode, and the mode in force ("character
    // mode", "line mode"; empty for a transport without one).
    virtual void set_terminal_mode(TerminalMode) {}
    virtual std::string terminal_mode_in_use() const { return {}; }

    void set_events(ConnectionEvents* events) { events_ = events; }
    void set_label(std::string label) { label_ = std::move(label); }

    // Queues text in network form (lines end in CR LF). Ignored once closing.
    void send(SharedText text);
    void send(std::string_view text);

    // Stops reading, writes what is queued (for at most a few seconds), then
    // closes. The reason goes to the console when it is not empty.
    void close_after_output(std::string_view reason);
    // Closes now, dropping queued output.
    void abort(std::string_view reason);
    // A last line written at once, as far as the socket takes it without
    // waiting, when the process is about to end.
    virtual void last_words(std::string_view) {}

    bool is_open() const { return state_ == State::Open; }
    const std::string& peer_address() const { return peer_address_; }
    uint64_t id() const { return id_; }
    // "user@address" once logged on, else the address: for console lines.
    std::string describe() const;
    // The loop's flush list: everything queued during this pass goes out now.
    void flush_due();

protected:
    // Starts the transport after construction (shared_from_this works then).
    virtual void transport_start() = 0;
    // Sends what it can of `bytes` without waiting; returns how much went.
    // would_block in `ec` (or a short count) means the socket is full.
    virtual std::size_t transport_send(std::string_view bytes, boost::system::error_code& ec) = 0;
    // Calls writable() once the socket takes more (or with the error).
    virtual void transport_wait_writable() = 0;
    // Closes the underlying socket; pending operations then end with errors.
    virtual void transport_close() = 0;
    // Transport-specific form of queued text (the telnet one doubles IAC).
    virtual SharedText transport_encode(SharedText text) { return text; }

    void receive_line(std::string line);
    // Queues transport bytes (negotiation, echo) as they are, in order with text.
    void send_raw(std::string bytes);
    void writable(const boost::system::error_code& ec);
    void transport_failed(const boost::system::error_code& ec);
    bool reading() const { return state_ == State::Open; }

    boost::asio::io_context& io_;

private:
    enum class State { Open, Draining, Closed };

    void push_or_drop(SharedText text);
    void schedule_flush();
    void flush();
    void finish_close();
    void arm_idle_timer();
    std::chrono::seconds idle_warning_after() const;
    void idle_check();

    ConnectionLimits limits_;
    std::string peer_address_;
    std::string label_;
    uint64_t id_;
    State state_ = State::Open;
    ConnectionEvents* events_ = nullptr;
    OutputQueue queue_;
    FlushList& flush_list_;
    bool flush_posted_ = false;
    bool waiting_writable_ = false;
    bool closed_reported_ = false;
    boost::asio::steady_timer idle_timer_;
    boost::asio::steady_timer grace_timer_;
    std::chrono::steady_clock::time_point last_input_;
    bool idle_warned_ = false;
};

}  // namespace wg::live
