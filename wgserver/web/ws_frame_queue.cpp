// A page's WebSocket frames waiting to be sent: whole frames in order, bounded in bytes, gathered into one write.
#include "wgserver/web/ws_frame_queue.h"

#include <algorithm>

namespace wg::web {

// Keeps outgoing frames in order while writes take several at a time and may end in the middle of
// one. A write goes through gather, hold and then consumed; waiting states can be replaced only
// until hold or consumed marks them as begun.
bool WsFrameQueue::push(live::SharedText frame) {
    if (!frame) return true;
    if (queue_.bytes() > 0 && !queue_.fits(frame->size())) return false;
    queue_.push(std::move(frame));
    return true;
}

bool WsFrameQueue::push_state(live::SharedText frame, std::size_t kind) {
    if (kind >= STATE_KINDS) return true;
    const std::string*& waiting = waiting_state_[kind];
    // Removed first so that its bytes count as free for the newer state; a null frame just removes
    // it.
    if (waiting) queue_.erase(waiting);
    waiting = nullptr;
    if (!frame) return true;
    if (!push(std::move(frame))) return false;
    waiting = queue_.end()[-1].get();
    return true;
}

void WsFrameQueue::push_control(live::SharedText frame) { queue_.push(std::move(frame)); }

void WsFrameQueue::gather(std::vector<boost::asio::const_buffer>& buffers) const {
    buffers.clear();
    std::size_t skip = sent_;
    for (const live::SharedText& frame : queue_) {
        if (buffers.size() == MAX_GATHER) break;
        // Only the front frame is partly sent: with 100 of 300 bytes gone, its buffer covers the
        // last 200.
        buffers.push_back(boost::asio::buffer(*frame) + skip);
        skip = 0;
    }
}

void WsFrameQueue::begun(const std::string* frame) {
    for (const std::string*& waiting : waiting_state_)
        if (waiting == frame) waiting = nullptr;
}

void WsFrameQueue::hold(std::size_t count) {
    held_ = std::min(count, queue_.size());
    // Forgetting these pointers stops push_state from erasing text the write still reads.
    for (std::size_t i = 0; i < held_; ++i) begun(queue_.begin()[static_cast<std::ptrdiff_t>(i)].get());
}

void WsFrameQueue::consumed(std::size_t n) {
    held_ = 0;
    while (n > 0 && !queue_.empty()) {
        const std::string* front = queue_.front().get();
        begun(front);
        const std::size_t left = front->size() - sent_;
        // With frames of 100 and 50 bytes and 30 sent, n = 100 finishes the first and leaves sent_
        // at 30.
        if (n < left) {
            sent_ += n;
            return;
        }
        n -= left;
        sent_ = 0;
        queue_.pop_front();
    }
}

void WsFrameQueue::drop_waiting() {
    // A partly sent front must stay, or the page would receive a broken frame.
    queue_.truncate(std::max<std::size_t>(held_, sent_ > 0 ? 1 : 0));
    waiting_state_ = {};
}

}  // namespace wg::web
