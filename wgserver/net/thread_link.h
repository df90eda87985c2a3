// The message interface between the host thread and one I/O thread: lines in, buffers out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/net/connection_link.h"
#include "wgserver/net/output_queue.h"
#include "wgserver/telnet/terminal_mode.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {

class Connection;

// A message between the two halves of a connection that speaks a protocol of
// its own (the page's): its loop-side socket and its host-side handle. Each
// half is known to the link by the connection's id on its own thread; a
// message for a half already gone is dropped.
struct PeerMessage {
    static constexpr uint32_t NO_SHARED = UINT32_MAX;

    uint64_t peer = 0;
    SharedText text;
    std::shared_ptr<void> payload;  // anything else, of the kind's own type
    // A broadcast's text, held once by the batch for all its members: sent
    // by to_loop_peer_shared, and where it is delivered `shared_text` points
    // at it (for the length of the call).
    const SharedText* shared_text = nullptr;
    uint32_t shared = NO_SHARED;
    uint32_t number = 0;
    uint8_t kind = 0;  // the protocol's own

    // The text given, shared or not.
    const SharedText& any_text() const { return shared_text ? *shared_text : text; }
};

class LinkPeer {
public:
    virtual void link_message(PeerMessage& message) = 0;

protected:
    ~LinkPeer() = default;
};

// The host side's way to the loop-side halves: a ThreadLink's I/O thread,
// or an edge process that holds the sockets.
class HostPeerLink {
public:
    virtual void to_loop_peer(PeerMessage message) = 0;
    // `text` that member after member gets: a link may hold it once for all.
    virtual void to_loop_peer_shared(uint64_t peer, uint8_t kind, const SharedText& text, uint32_t number) {
        PeerMessage message;
        message.peer = peer;
        message.kind = kind;
        message.text = text;
        message.number = number;
        to_loop_peer(std::move(message));
    }
    // A host-side half, by id, until forgotten.
    virtual void add_host_peer(uint64_t id, LinkPeer& peer) = 0;
    virtual void forget_host_peer(uint64_t id) = 0;
    // The loop side is another process: what goes there goes as the
    // protocol's texts, framed there, and may be lost with that process.
    virtual bool remote() const { return false; }
    // The host-side half `from` gives its loop-side half to `to`, which
    // leaves its own; false where halves cannot change hands.
    virtual bool hand_peer(uint64_t /*from*/, uint64_t /*to*/, LinkPeer& /*peer*/) { return false; }

protected:
    ~HostPeerLink() = default;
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
    // Loop-side halves to make (before the messages: theirs come after), then
    // the messages for loop-side halves, in order.
    std::vector<std::function<void()>> starts;
    std::vector<PeerMessage> peer_messages;
};

// Each side gathers what it has for the other during one pass of its loop
// and posts it as one batch when the pass ends, so that a broadcast to N
// members costs the host thread N appends and one post per I/O thread.
class ThreadLink final : public ConnectionLink, public HostPeerLink {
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
    // Runs `start` on the I/O thread, ahead of what is sent after it.
    void start_on_loop(std::function<void()> start);
    void to_loop_peer(PeerMessage message) override;
    // `message` with `text` that member after member gets: the batch holds
    // it once, and each member's message costs no count of its references.
    void to_loop_peer_shared(uint64_t peer, uint8_t kind, const SharedText& text, uint32_t number) override;
    // What is queued for the I/O thread goes now, not when the pass ends (the
    // host loop may be about to stop).
    void ship_now();
    void add_host_peer(uint64_t id, LinkPeer& peer) override;
    void forget_host_peer(uint64_t id) override;
    // The connections the host holds on this thread: those started and not
    // yet released, and the host-side halves not yet forgotten.
    std::size_t held() const {
        WG_ON_THREAD(host_thread_);
        return held_;
    }
    // I/O thread.
    void to_host(FromConnection message) override;
    bool across_threads() const override { return true; }
    void to_host_peer(PeerMessage message);
    // A loop-side half, by id, until forgotten.
    void add_loop_peer(uint64_t id, LinkPeer& peer);
    void forget_loop_peer(uint64_t id);

private:
    void queue_out(Connection& connection, ToConnection item);
    void post_out();
    void ship_out();
    void ship_in();
    void deliver(std::unordered_map<uint64_t, LinkPeer*>& peers, PeerMessage& message);
    void after_many_items();

    boost::asio::io_context& host_;
    boost::asio::io_context& io_;
    // Host thread only.
    ToConnections out_;
    std::size_t out_reserve_ = 0;  // the last batch's items, and its peer messages
    std::size_t out_peer_reserve_ = 0;
    bool out_posted_ = false;
    std::unordered_map<uint64_t, LinkPeer*> host_peers_;
    std::size_t held_ = 0;
    // I/O thread only.
    std::vector<FromConnection> in_;
    std::vector<PeerMessage> peers_in_;
    std::unordered_map<uint64_t, LinkPeer*> loop_peers_;
    bool in_posted_ = false;
    boost::asio::steady_timer trim_timer_;
    bool trim_armed_ = false;
    std::size_t items_since_trim_ = 0;
    // Checked in each member that is one side's.
    [[no_unique_address]] SequenceChecker host_thread_;
    [[no_unique_address]] SequenceChecker io_thread_;
};

}  // namespace wg::live
