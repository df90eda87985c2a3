// A page's WebSocket frames waiting to be sent: whole frames in order, bounded in bytes, gathered into one write.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "wgserver/net/text_queue.h"

namespace wg::web {

// A frame the queues of one I/O thread share. A broadcast's frame is shared
// by every thread, and a count every thread changes costs each change a
// trip of its cache line between cores: the thread holds one reference to
// the text and counts its own queues' in a plain integer. One thread's only.
class LocalFrame {
public:
    LocalFrame() = default;
    // Not explicit: a frame of one page's own (a control frame, an error) is made where it is queued.
    LocalFrame(live::SharedText text) {
        if (text) node_ = new Node{std::move(text), 1};
    }
    LocalFrame(const LocalFrame& other) : node_(other.node_) {
        if (node_) ++node_->refs;
    }
    LocalFrame(LocalFrame&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
    LocalFrame& operator=(LocalFrame other) noexcept {
        std::swap(node_, other.node_);
        return *this;
    }
    ~LocalFrame() {
        if (node_ && --node_->refs == 0) delete node_;
    }

    const std::string* get() const { return node_ ? node_->text.get() : nullptr; }
    const std::string& operator*() const { return *node_->text; }
    const std::string* operator->() const { return get(); }
    explicit operator bool() const { return node_ != nullptr; }

private:
    struct Node {
        live::SharedText text;
        std::size_t refs;
    };
    Node* node_ = nullptr;
};

// The front frame may be partly sent, and a write under way may hold the
// first few; a room state that no write has begun on is replaced by a newer
// one of its kind, so a page that falls behind gets the latest state once.
class WsFrameQueue {
public:
    // Frames one write takes at most (what the system's gathered send takes in one call).
    static constexpr std::size_t MAX_GATHER = 64;
    static constexpr std::size_t STATE_KINDS = 2;

    explicit WsFrameQueue(std::size_t limit) : limit_(limit) {}

    bool empty() const { return head_ == frames_.size(); }
    // Queues a room's frame unless it would pass the bound; one always fits an
    // empty queue (the host bounds its texts itself). False: nothing queued.
    bool push(LocalFrame frame);
    // The same for a room state of `kind` (below STATE_KINDS), in place of one still waiting.
    bool push_state(LocalFrame frame, std::size_t kind);
    // A control frame, whatever the bound: it is small, and the bound is for the room's messages.
    void push_control(LocalFrame frame);

    // What waits, from the unsent rest of the front frame on, at most MAX_GATHER frames.
    void gather(std::vector<boost::asio::const_buffer>& buffers) const;
    // The first `count` frames are in a write under way: they stay until it ends.
    void hold(std::size_t count);
    // `n` bytes went (and the write under way, if any, has ended).
    void consumed(std::size_t n);
    // Drops every frame no write has begun on.
    void drop_waiting();

private:
    std::size_t size() const { return frames_.size() - head_; }
    void append(LocalFrame frame);
    void erase(const std::string* frame);
    void truncate(std::size_t keep);
    void clear();
    void begun(const std::string* frame);

    std::size_t limit_;
    std::vector<LocalFrame> frames_;  // frames_[head_] is the front
    std::size_t head_ = 0;
    std::size_t bytes_ = 0;
    std::size_t sent_ = 0;  // of the front frame
    std::size_t held_ = 0;  // frames a write under way holds
    // The state frames waiting that no write has begun on, by kind.
    std::array<const std::string*, STATE_KINDS> waiting_state_{};
};

}  // namespace wg::web
