// The message interface between the host thread and one I/O thread: lines in, buffers out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/net/output_queue.h"
#include "wgserver/telnet/terminal_mode.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {

class Connection;

// What the host thread tells connections on an I/O thread, in the host's order.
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

// One loop pass's worth, carried across at once. A broadcast is one entry of
// `texts` however many members of this thread get it.
struct ToConnections {
    std::vector<SharedText> texts;
    std::vector<std::string> words;
    std::vector<ToConnection> items;
    // Connections this batch holds until it is done: any not started (or no
    // longer kept by the host), and those whose close the host has heard of.
    std::vector<std::shared_ptr<Connection>> keep;
};

// What connections on an I/O thread tell the host thread, in their order.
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

// Each side gathers what it has for the other during one pass of its loop
// and posts it as one batch when the pass ends, so that a broadcast to N
// members costs the host thread N appends and one post per I/O thread.
class ThreadLink {
public:
    ThreadLink(boost::asio::io_context& host, boost::asio::io_context& io) : host_(host), io_(io), trim_timer_(io) {}
    ThreadLink(const ThreadLink&) = delete;
    ThreadLink& operator=(const ThreadLink&) = delete;

    boost::asio::io_context& io() { return io_; }

    // Host thread.
    void send_text(Connection& connection, const SharedText& text);
    void send(ToConnection::Kind kind, Connection& connection, bool on = false, std::string words = {},
              TerminalMode mode = TerminalMode::Automatic);
    // The host's last hold on a connection, let go once the connection's
    // thread has taken everything sent before.
    void release(std::shared_ptr<Connection> connection);
    // I/O thread.
    void to_host(FromConnection message);

private:
    void queue_out(Connection& connection, ToConnection item);
    void post_out();
    void ship_out();
    void ship_in();
    void after_large_batch();

    boost::asio::io_context& host_;
    boost::asio::io_context& io_;
    // Host thread only.
    ToConnections out_;
    std::size_t out_reserve_ = 0;
    bool out_posted_ = false;
    // I/O thread only.
    std::vector<FromConnection> in_;
    bool in_posted_ = false;
    boost::asio::steady_timer trim_timer_;
    bool trim_armed_ = false;
    // Checked in each member that is one side's.
    [[no_unique_address]] SequenceChecker host_thread_;
    [[no_unique_address]] SequenceChecker io_thread_;
};

}  // namespace wg::live
