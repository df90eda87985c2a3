// A page's WebSocket frames waiting to be sent: whole frames in order, bounded in bytes, gathered into one write.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "wgserver/net/text_queue.h"

namespace wg::web {

// The front frame may be partly sent, and a write under way may hold the
// first few; a room state that no write has begun on is replaced by a newer
// one of its kind, so a page that falls behind gets the latest state once.
class WsFrameQueue {
public:
    // Frames one write takes at most (what the system's gathered send takes in one call).
    static constexpr std::size_t MAX_GATHER = 64;
    static constexpr std::size_t STATE_KINDS = 2;

    explicit WsFrameQueue(std::size_t limit) : queue_(limit) {}

    bool empty() const { return queue_.empty(); }
    // Queues a room's frame unless it would pass the bound; one always fits an
    // empty queue (the host bounds its texts itself). False: nothing queued.
    bool push(live::SharedText frame);
    // The same for a room state of `kind` (below STATE_KINDS), in place of one still waiting.
    bool push_state(live::SharedText frame, std::size_t kind);
    // A control frame, whatever the bound: it is small, and the bound is for the room's messages.
    void push_control(live::SharedText frame);

    // What waits, from the unsent rest of the front frame on, at most MAX_GATHER frames.
    void gather(std::vector<boost::asio::const_buffer>& buffers) const;
    // The first `count` frames are in a write under way: they stay until it ends.
    void hold(std::size_t count);
    // `n` bytes went (and the write under way, if any, has ended).
    void consumed(std::size_t n);
    // Drops every frame no write has begun on.
    void drop_waiting();

private:
    void begun(const std::string* frame);

    live::TextQueue queue_;
    std::size_t sent_ = 0;  // of the front frame
    std::size_t held_ = 0;  // frames a write under way holds
    // The state frames in queue_ that no write has begun on, by kind.
    std::array<const std::string*, STATE_KINDS> waiting_state_{};
};

}  // namespace wg::web
