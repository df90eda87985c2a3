// The core's side of a connection held by an edge process: a host-side handle
// with no socket here, and the link that gathers what the host sends to that
// edge's connections in one loop pass into one entry of the edge's stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "wgserver/bus/edge_wire.h"
#include "wgserver/net/connection.h"
#include "wgserver/net/connection_link.h"
#include "wgserver/net/thread_link.h"

namespace wg::live {

class EdgeLink;

// A connection an edge holds: what the host's handle sends goes through the
// link to the edge; the transport here does nothing, as the socket is the edge's.
class RemoteConnection final : public Connection {
public:
    RemoteConnection(boost::asio::io_context& io, EdgeLink& link, uint64_t number, std::string transport,
                     std::string peer_address);

    uint64_t number() const { return number_; }
    std::string_view transport_name() const override { return transport_; }
    // Host thread only: the edge writes it as the connection's last line.
    void last_words(std::string_view text) override;

    // Its edge is dead: from now on what the host sends it is kept, up to a
    // bound, for its user to be shown on logging on again.
    void orphan() { orphaned_ = true; }
    bool orphaned() const { return orphaned_; }
    void keep_missed(const std::string& text);
    // What was kept, marked line by line as missed; empty when nothing was.
    std::string take_missed();
    // The most kept: past it the earliest lines go.
    static constexpr std::size_t MISSED_MAX = 32 * 1024;

protected:
    void transport_start() override {}
    void transport_set_echo(bool) override {}
    std::size_t transport_send(std::string_view bytes, boost::system::error_code&) override { return bytes.size(); }
    void transport_wait_writable() override {}
    void transport_close() override {}

private:
    EdgeLink& edge_;
    const uint64_t number_;
    const std::string transport_;
    bool orphaned_ = false;
    std::string missed_;
    bool missed_dropped_ = false;
};

// One edge's link, on the host thread. Each loop pass's messages become one
// batch in the host's order; a text sent to member after member is one text
// and one item naming them all. The batch leaves, as a ThreadLink's does,
// once the journal entries of the calls that sent it are on disk. The page
// sockets the edge holds are reached through it too, by their handles' ids.
class EdgeLink final : public ConnectionLink, public HostPeerLink {
public:
    // `ship`: the batch to the edge's stream; `close_orphan`: an orphaned
    // connection the host closes (its edge is dead: nobody else will say it closed).
    // `upto`: the number of the last log entry made so far, the mark of a pass's batch.
    EdgeLink(boost::asio::io_context& host, std::function<void(bus::EdgeBatch)> ship,
             std::function<void(RemoteConnection&)> close_orphan, std::function<uint64_t()> upto = {});
    EdgeLink(const EdgeLink&) = delete;
    EdgeLink& operator=(const EdgeLink&) = delete;

    void start(Connection& connection) override;
    void send_text(Connection& connection, const SharedText& text) override;
    void send(ToConnection::Kind kind, Connection& connection, bool on = false, std::string words = {},
              TerminalMode mode = TerminalMode::Automatic) override;
    // The edge's table holds its connections until they close.
    void release(std::shared_ptr<Connection>) override {}
    void to_host(FromConnection) override {}
    // The host answers in another process: input before log-on waits for each answer.
    bool across_threads() const override { return true; }
    void last_words(RemoteConnection& connection, std::string_view text);
    // A connection of the edge's that this core does not hold (one an earlier
    // core took): told why, and closed.
    void refuse(uint64_t number, std::string_view why);

    // HostPeerLink: a page's handle and its socket on the edge.
    void to_loop_peer(PeerMessage message) override;
    void add_host_peer(uint64_t id, LinkPeer& peer) override;
    void forget_host_peer(uint64_t id) override;
    bool remote() const override { return true; }
    // The edge's page `number` is the handle `id`'s (added just before).
    void bind_page(uint64_t number, uint64_t id);
    bool hand_peer(uint64_t from, uint64_t to, LinkPeer& peer) override;
    // What the edge's page `number` says, to its handle; false when none has it.
    bool to_page(uint64_t number, PeerMessage message);
    // The page's edge is dead: what its handle sends goes nowhere; the handle's id.
    std::optional<uint64_t> drop_page(uint64_t number);
    // A message to the handle `id`, wherever its socket is now; nothing when it left this link.
    void to_peer(uint64_t id, PeerMessage message);
    bool holds_page(uint64_t number) const { return page_ids_.count(number) != 0; }
    // A page socket of the edge's that no handle has: its upgrade refused.
    void refuse_page(uint64_t number, std::string_view why);

private:
    void add(bus::EdgeBatch::Kind kind, uint32_t text, bool on, uint8_t mode, Connection& connection);
    void add(bus::EdgeBatch::Kind kind, uint32_t text, bool on, uint8_t mode, uint64_t number);
    void add_page(uint8_t kind, const SharedText& text, uint32_t count, uint64_t number);
    uint32_t add_text(std::string text);
    void post_out();
    void ship_out();

    boost::asio::io_context& host_;
    std::function<void(bus::EdgeBatch)> ship_;
    std::function<void(RemoteConnection&)> close_orphan_;
    std::function<uint64_t()> upto_;
    bus::EdgeBatch out_;
    // The shared texts of this pass by their address, and those they are kept by.
    std::unordered_map<const std::string*, uint32_t> text_index_;
    std::vector<SharedText> texts_held_;
    // The members of the batch's last item: a second message to one of them is an item of its own.
    std::unordered_set<uint64_t> in_last_item_;
    bool posted_ = false;
    // The page handles by id, and the edge's page numbers they answer for.
    std::unordered_map<uint64_t, LinkPeer*> page_peers_;
    std::unordered_map<uint64_t, uint64_t> page_numbers_;  // by handle id
    std::unordered_map<uint64_t, uint64_t> page_ids_;      // by the edge's number
    [[no_unique_address]] SequenceChecker host_thread_;
};

}  // namespace wg::live
