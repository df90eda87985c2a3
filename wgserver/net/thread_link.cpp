// The message interface between the host thread and one I/O thread: lines in, buffers out.
#include "wgserver/net/thread_link.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

#include <boost/asio/post.hpp>

#include "wgserver/net/connection.h"
#include "wgserver/net/output_gate.h"
#include "wgserver/net/turn.h"

namespace wg::live {

namespace {

// This many messages (a crowd logging on, every join announced to the room,
// a flood fanned out) leave the heap with room it no longer needs once the
// queues have drained. It goes back to the system once the thread has had a
// quiet second (fewer than this many again), at most once a second for all
// threads: trimming takes the heap's locks, which a busy room would feel.
// Counted over batches, not in one: a hundred log-ons come in many small ones.
constexpr std::size_t TRIM_AFTER_ITEMS = 1024;
constexpr auto TRIM_AFTER = std::chrono::seconds(1);
std::atomic<int64_t> next_trim{0};

}  // namespace

void ThreadLink::start(Connection& connection) {
    WG_ON_THREAD(host_thread_);
    connection.handle().self_keep_ = connection.shared_from_this();
    ++held_;
    send(ToConnection::Kind::Start, connection);
}

void ThreadLink::send_text(Connection& connection, const SharedText& text) {
    WG_ON_THREAD(host_thread_);
    // A broadcast sends one text to member after member: they share its entry.
    if (out_.texts.empty() || out_.texts.back() != text) out_.texts.push_back(text);
    ToConnection item;
    item.kind = ToConnection::Kind::Text;
    item.index = static_cast<uint32_t>(out_.texts.size() - 1);
    queue_out(connection, item);
}

void ThreadLink::send(ToConnection::Kind kind, Connection& connection, bool on, std::string words, TerminalMode mode) {
    WG_ON_THREAD(host_thread_);
    ToConnection item;
    item.kind = kind;
    item.on = on;
    item.mode = mode;
    if (has_words(kind)) {
        item.index = static_cast<uint32_t>(out_.words.size());
        out_.words.push_back(std::move(words));
    }
    queue_out(connection, item);
}

void ThreadLink::release(std::shared_ptr<Connection> connection) {
    WG_ON_THREAD(host_thread_);
    if (!connection) return;
    --held_;
    out_.keep.push_back(std::move(connection));
    post_out();
}

void ThreadLink::start_on_loop(std::function<void()> start) {
    WG_ON_THREAD(host_thread_);
    out_.starts.push_back(std::move(start));
    post_out();
}

void ThreadLink::to_loop_peer(PeerMessage message) {
    WG_ON_THREAD(host_thread_);
    // A broadcast to page members is one message each: reserved at once, not regrown.
    if (out_.peer_messages.empty() && out_peer_reserve_ > 0) out_.peer_messages.reserve(out_peer_reserve_);
    out_.peer_messages.push_back(std::move(message));
    post_out();
}

void ThreadLink::to_loop_peer_shared(uint64_t peer, uint8_t kind, const SharedText& text, uint32_t number) {
    WG_ON_THREAD(host_thread_);
    if (out_.texts.empty() || out_.texts.back() != text) out_.texts.push_back(text);
    if (out_.peer_messages.empty() && out_peer_reserve_ > 0) out_.peer_messages.reserve(out_peer_reserve_);
    // Made in place: a broadcast makes one per member.
    PeerMessage& message = out_.peer_messages.emplace_back();
    message.peer = peer;
    message.kind = kind;
    message.number = number;
    message.shared = static_cast<uint32_t>(out_.texts.size() - 1);
    post_out();
}

void ThreadLink::ship_now() {
    WG_ON_THREAD(host_thread_);
    // The pass's own post still comes and finds nothing left.
    if (out_posted_) ship_out();
}

void ThreadLink::add_host_peer(uint64_t id, LinkPeer& peer) {
    WG_ON_THREAD(host_thread_);
    if (host_peers_.insert_or_assign(id, &peer).second) ++held_;
}

void ThreadLink::forget_host_peer(uint64_t id) {
    WG_ON_THREAD(host_thread_);
    if (host_peers_.erase(id) > 0) --held_;
}

void ThreadLink::add_loop_peer(uint64_t id, LinkPeer& peer) {
    WG_ON_THREAD(io_thread_);
    loop_peers_[id] = &peer;
}

void ThreadLink::forget_loop_peer(uint64_t id) {
    WG_ON_THREAD(io_thread_);
    loop_peers_.erase(id);
}

void ThreadLink::deliver(std::unordered_map<uint64_t, LinkPeer*>& peers, PeerMessage& message) {
    auto it = peers.find(message.peer);
    if (it != peers.end()) it->second->link_message(message);
}

void ThreadLink::queue_out(Connection& connection, ToConnection item) {
    WG_ON_THREAD(host_thread_);
    if (out_.items.empty() && out_reserve_ > 0) out_.items.reserve(out_reserve_);
    // A connection the host does not keep (refused before it started) is
    // held by the batch; a kept one costs no reference count per item.
    if (!connection.handle().kept()) out_.keep.push_back(connection.shared_from_this());
    item.connection = &connection;
    out_.items.push_back(item);
    post_out();
}

void ThreadLink::post_out() {
    WG_ON_THREAD(host_thread_);
    if (out_posted_) return;
    out_posted_ = true;
    boost::asio::post(host_, [this] { ship_out(); });
}

void ThreadLink::ship_out() {
    WG_ON_THREAD(host_thread_);
    out_posted_ = false;
    out_reserve_ = out_.items.size();
    out_peer_reserve_ = out_.peer_messages.size();
    auto batch = std::make_shared<ToConnections>(std::move(out_));
    out_ = ToConnections{};
    // What the host's calls sent leaves once their journal entries are on disk.
    // The batch ends on the I/O thread, with what it holds there.
    boost::asio::use_service<OutputGate>(host_).hold([this, batch = std::move(batch)]() mutable {
        boost::asio::post(io_, [this, batch = std::move(batch)] {
            WG_ON_THREAD(io_thread_);
            for (ToConnection& item : batch->items) item.connection->apply(item, *batch);
            for (auto& start : batch->starts) start();
            for (PeerMessage& message : batch->peer_messages) {
                if (message.shared != PeerMessage::NO_SHARED) message.shared_text = &batch->texts[message.shared];
                deliver(loop_peers_, message);
            }
            items_since_trim_ += batch->items.size() + batch->peer_messages.size();
            if (items_since_trim_ >= TRIM_AFTER_ITEMS) after_many_items();
        });
    });
}

void ThreadLink::after_many_items() {
    WG_ON_THREAD(io_thread_);
    if (trim_armed_) return;
    items_since_trim_ = 0;
    trim_armed_ = true;
    trim_timer_.expires_after(TRIM_AFTER);
    trim_timer_.async_wait([this](const boost::system::error_code& ec) {
        trim_armed_ = false;
        if (ec) return;
        // Still busy: the trim waits for a quiet second.
        if (items_since_trim_ >= TRIM_AFTER_ITEMS) {
            after_many_items();
            return;
        }
        const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        int64_t due = next_trim.load(std::memory_order_relaxed);
        if (now < due ||
            !next_trim.compare_exchange_strong(due, now + std::chrono::steady_clock::duration(TRIM_AFTER).count()))
            return;
        malloc_trim(0);
    });
}

void ThreadLink::to_host(FromConnection message) {
    WG_ON_THREAD(io_thread_);
    in_.push_back(std::move(message));
    if (in_posted_) return;
    in_posted_ = true;
    boost::asio::post(io_, [this] { ship_in(); });
}

void ThreadLink::to_host_peer(PeerMessage message) {
    WG_ON_THREAD(io_thread_);
    peers_in_.push_back(std::move(message));
    if (in_posted_) return;
    in_posted_ = true;
    boost::asio::post(io_, [this] { ship_in(); });
}

void ThreadLink::ship_in() {
    WG_ON_THREAD(io_thread_);
    in_posted_ = false;
    struct Batch {
        std::vector<FromConnection> lines;
        std::vector<PeerMessage> peers;
    };
    auto batch = std::make_shared<Batch>(Batch{std::move(in_), std::move(peers_in_)});
    in_ = {};
    peers_in_ = {};
    boost::asio::post(host_, [this, batch] {
        WG_ON_THREAD(host_thread_);
        const Turn turn;  // the batch's host calls share one journal sync
        for (FromConnection& message : batch->lines) message.connection->handle().arrived(message);
        for (PeerMessage& message : batch->peers) deliver(host_peers_, message);
    });
}

}  // namespace wg::live
