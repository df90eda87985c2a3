// An edge of a room on Redis: the I/O threads of the host in a process of
// their own. It accepts telnet users and drives their connections (telnet,
// line editing, pacing, keep-alive), and serves the browser page and its
// WebSocket (edge_pages.h); every event goes to the core through
// gv:ROOM:in, and what the core sends them comes back through the edge's own
// stream gv:ROOM:out:EDGE, applied on the connections' threads in order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/bus/edge_wire.h"
#include "wgserver/bus/redis_address.h"
#include "wgserver/bus/redis_client.h"
#include "wgserver/bus/stream_outbox.h"
#include "wgserver/edge/edge_pages.h"
#include "wgserver/net/acceptor.h"
#include "wgserver/net/connection.h"
#include "wgserver/net/descriptors.h"
#include "wgserver/net/io_dealer.h"
#include "wgserver/net/io_threads.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::edge {

struct EdgeSettings {
    bus::RedisAddress redis;
    std::string room = "main";
    std::string edge_id;  // empty: drawn at the start (host/pid/random)
    std::string listen_address = "127.0.0.1";
    uint16_t telnet_port = 2323;  // 0: any free port
    std::size_t io_threads = 1;   // at least one
    std::size_t io_thread_fill = 64;
    std::size_t max_connections = 1000;
    live::ConnectionLimits limits;
    EdgePageSettings page;
};

// This process among the room's processes: its host, its process and a random part.
std::string draw_process_id();

class EdgeServer final : public live::ConnectionLink {
public:
    explicit EdgeServer(EdgeSettings settings);
    ~EdgeServer() override;
    EdgeServer(const EdgeServer&) = delete;
    EdgeServer& operator=(const EdgeServer&) = delete;

    // Listens and runs until a signal stops it; the exit status.
    int run();

    // ConnectionLink, as the connections on the I/O threads see it: what they
    // tell the host goes to the core. The host-side calls are the core's.
    void start(live::Connection&) override {}
    void send_text(live::Connection&, const live::SharedText&) override {}
    void send(live::ToConnection::Kind, live::Connection&, bool, std::string, TerminalMode) override {}
    void release(std::shared_ptr<live::Connection>) override {}
    void to_host(live::FromConnection message) override;
    bool across_threads() const override { return true; }

private:
    struct Held {
        std::shared_ptr<live::Connection> connection;
        std::size_t thread;
    };
    void accept_next();
    void accepted(boost::asio::ip::tcp::socket socket, std::size_t thread);
    void from_connection(live::FromConnection& message);
    void tell_core(bus::EdgeEvent event);
    void heartbeat();
    void read_more();
    void apply(const bus::EdgeBatch& batch);
    void stop(const std::string& why);
    // Once stopping: every connection's close told, the process ends.
    void done_if_empty();
    EdgePages::Hooks page_hooks();
    uint64_t number_of(const live::Connection& connection) const { return number_base_ + connection.id(); }

    EdgeSettings settings_;
    std::unique_ptr<live::IoThreads> io_threads_;
    boost::asio::io_context io_;
    // A small edge keeps to few threads, as the core's own acceptor does.
    live::IoDealer dealer_;
    std::vector<std::size_t> held_;  // connections on each I/O thread
    live::DescriptorReserve reserve_;
    live::Acceptor acceptor_;
    boost::asio::signal_set signals_;
    std::shared_ptr<bus::RedisClient> writer_, reader_;
    std::string in_key_, out_key_, last_out_id_;
    // Numbers that another run of this edge id did not use: a batch meant for
    // that run's connections finds none of this one's.
    uint64_t number_base_ = 0;
    uint64_t seq_ = 0;
    // The events, numbered by seq: what a lost connection left unanswered is sent again.
    std::unique_ptr<bus::StreamOutbox> events_out_;
    // The last batch applied: its core run's mark and number.
    uint64_t batch_run_ = 0, batch_seq_ = 0;
    std::map<uint64_t, Held> connections_;  // by number
    std::unique_ptr<EdgePages> pages_;      // with the page's options
    boost::asio::steady_timer heartbeat_timer_, retry_timer_, stop_timer_;
    bool stopping_ = false;
    [[no_unique_address]] live::SequenceChecker main_thread_;
};

int run_edge(EdgeSettings settings);

}  // namespace wg::edge
