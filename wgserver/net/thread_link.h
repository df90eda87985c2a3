// The message interface between the host thread and one I/O thread: lines in, buffers out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/net/connection_link.h"
#include "wgserver/net/output_queue.h"
#include "wgserver/telnet/terminal_mode.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {

class Connection;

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

// Each side gathers what it has for the other during one pass of its loop
// and posts it as one batch when the pass ends, so that a broadcast to N
// members costs the host thread N appends and one post per I/O thread.
class ThreadLink final : public ConnectionLink {
public:
    ThreadLink(boost::asio::io_context& host, boost::asio::io_context& io) : host_(host), io_(io), trim_timer_(io) {}
    ThreadLink(const ThreadLink&) = delete;
    ThreadLink& operator=(const ThreadLink&) = delete;

    boost::asio::io_context& io() { return io_; }

    // Host thread. The items of a batch name their connections without
    // holding them: from start() the host holds each until it hears of its close.
    void start(Connection& connection) override;
    void send_text(Connection& connection, const SharedText& text) override;
    void send(ToConnection::Kind kind, Connection& connection, bool on = false, std::string words = {},
              TerminalMode mode = TerminalMode::Automatic) override;
    void release(std::shared_ptr<Connection> connection) override;
    // I/O thread.
    void to_host(FromConnection message) override;
    bool across_threads() const override { return true; }

private:
    void queue_out(Connection& connection, ToConnection item);
    void post_out();
    void ship_out();
    void ship_in();
    void after_many_items();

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
    std::size_t items_since_trim_ = 0;
    // Checked in each member that is one side's.
    [[no_unique_address]] SequenceChecker host_thread_;
    [[no_unique_address]] SequenceChecker io_thread_;
};

}  // namespace wg::live
