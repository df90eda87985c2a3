// One user's connection on its loop, whatever carries it: input lines in, queued text out.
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

#include "wgserver/net/connection_handle.h"
#include "wgserver/net/connection_link.h"
#include "wgserver/net/output_queue.h"
#include "wgserver/net/thread_link.h"
#include "wgserver/telnet/terminal_mode.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {
class FlushList;
}

namespace wg::live {

struct ConnectionLimits {
    std::size_t max_queue = 256 * 1024;
    std::size_t line_capacity = 255;
    unsigned idle_timeout = 0;  // seconds; 0: never
};

// The loop's side of one user's connection: its output queue and flushes,
// its transport and its idle check. A transport (telnet, and later others)
// derives from it, hands each input line it decodes to receive_line(), sends
// what transport_send() is given as far as the socket takes it at once, and
// reports with writable() when the socket takes more.
//
// A number for a connection, none drawn twice in the process (a Connection's
// id, or one for a socket of another kind its owner numbers alike).
uint64_t draw_connection_id();

// A connection lives on one event loop for its whole life: the host's, with
// the direct link, or an I/O thread's, with a ThreadLink. The host reaches it
// only through handle() and the link; every member below but the ones that
// never change is the loop's.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::io_context& io, const ConnectionLimits& limits, std::string peer_address);
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Before start(): the link to the host; the direct link unless set.
    void set_link(ConnectionLink* link) { link_ = link ? link : &DirectLink::instance(); }
    ConnectionLink& link() const { return *link_; }
    boost::asio::io_context& io() const { return io_; }

    // The host thread's side of this connection, and a reference to it that
    // keeps the connection.
    ConnectionHandle& handle() { return handle_; }
    std::shared_ptr<ConnectionHandle> host_handle() { return {shared_from_this(), &handle_}; }

    virtual std::string_view transport_name() const = 0;
    const std::string& peer_address() const { return peer_address_; }
    uint64_t id() const { return id_; }
    // A last line written at once, as far as the socket takes it without
    // waiting, when the process is about to end. From any thread.
    virtual void last_words(std::string_view) {}

    // "user@address" once logged on, else the address: for console lines.
    std::string describe() const;
    // The flush list's call.
    void flush_due();
    // A message of the host's, from a ThreadLink's batch.
    void apply(ToConnection& message, ToConnections& batch);
    // The same, one at a time: what each message does here. `words` is the
    // label or the reason of the kinds that carry words.
    void take(ToConnection::Kind kind, bool on, TerminalMode mode, std::string& words);
    // What send() and close_after_output() do here.
    void queue_text(const SharedText& text);
    void begin_close(std::string_view reason);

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
    bool on_io_thread() const { return link_->across_threads(); }
    // True when the transport must hold further input until transport_resume().
    bool input_waits() const { return link_->across_threads() && !logged_on_; }
    // Tells the host when negotiation has changed the mode in force.
    void report_terminal_mode();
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
    void close_now(std::string_view reason);
    void finish_close();
    void count_as_input();
    void arm_idle_timer();
    std::chrono::seconds idle_warning_after() const;
    void idle_check();

    const ConnectionLimits limits_;
    const std::string peer_address_;
    const uint64_t id_;
    ConnectionLink* link_;
    ConnectionHandle handle_;

    std::string label_;
    bool logged_on_ = false;
    std::string reported_mode_;
    State state_ = State::Open;
    OutputQueue queue_;
    FlushList& flush_list_;
    bool flush_posted_ = false;
    bool waiting_writable_ = false;
    bool closed_reported_ = false;
    // The idle check while open, then the grace a closing connection has to
    // write its last lines: one timer serves both, as they never overlap.
    // Made when first needed: without an idle timeout, an open connection has none.
    boost::asio::steady_timer& timer();
    std::unique_ptr<boost::asio::steady_timer> timer_;
    std::chrono::steady_clock::time_point last_input_;
    bool idle_warned_ = false;

    // Checked in every member that is the loop's (on the direct link, the
    // loop is the host's).
    [[no_unique_address]] SequenceChecker loop_thread_;
};

}  // namespace wg::live
