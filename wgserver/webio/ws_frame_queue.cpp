// A page's WebSocket frames waiting to be sent: whole frames in order, bounded in bytes, gathered into one write.
#include "wgserver/webio/ws_frame_queue.h"

#include <algorithm>

namespace wg::web {

namespace {

// A queue that once held many frames gives the room back when it empties.
constexpr std::size_t KEPT_ENTRIES = 16;

}  // namespace

bool WsFrameQueue::push(LocalFrame frame) {
    if (!frame) return true;
    const std::size_t size = frame->size();
    if (bytes_ > 0 && (size > limit_ || bytes_ > limit_ - size)) return false;
    append(std::move(frame));
    return true;
}

bool WsFrameQueue::push_state(LocalFrame frame, std::size_t kind) {
    if (kind >= STATE_KINDS) return true;
    const std::string*& waiting = waiting_state_[kind];
    if (waiting) erase(waiting);
    waiting = nullptr;
    if (!frame) return true;
    const std::string* pushed = frame.get();
    if (!push(std::move(frame))) return false;
    waiting = pushed;
    return true;
}

void WsFrameQueue::push_control(LocalFrame frame) {
    if (frame) append(std::move(frame));
}

void WsFrameQueue::append(LocalFrame frame) {
    bytes_ += frame->size();
    frames_.push_back(std::move(frame));
}

void WsFrameQueue::erase(const std::string* frame) {
    for (std::size_t i = head_; i < frames_.size(); ++i) {
        if (frames_[i].get() != frame) continue;
        bytes_ -= frame->size();
        frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(i));
        if (empty()) clear();
        return;
    }
}

void WsFrameQueue::truncate(std::size_t keep) {
    while (size() > keep) {
        bytes_ -= frames_.back()->size();
        frames_.pop_back();
    }
    if (empty()) clear();
}

void WsFrameQueue::clear() {
    frames_.clear();
    if (frames_.capacity() > KEPT_ENTRIES) frames_.shrink_to_fit();
    head_ = 0;
    bytes_ = 0;
}

void WsFrameQueue::gather(std::vector<boost::asio::const_buffer>& buffers) const {
    buffers.clear();
    std::size_t skip = sent_;
    for (std::size_t i = head_; i < frames_.size() && buffers.size() < MAX_GATHER; ++i) {
        buffers.push_back(boost::asio::buffer(*frames_[i]) + skip);
        skip = 0;
    }
}

void WsFrameQueue::begun(const std::string* frame) {
    for (const std::string*& waiting : waiting_state_)
        if (waiting == frame) waiting = nullptr;
}

void WsFrameQueue::hold(std::size_t count) {
    held_ = std::min(count, size());
    for (std::size_t i = 0; i < held_; ++i) begun(frames_[head_ + i].get());
}

void WsFrameQueue::consumed(std::size_t n) {
    held_ = 0;
    while (n > 0 && !empty()) {
        const std::string* front = frames_[head_].get();
        begun(front);
        const std::size_t left = front->size() - sent_;
        if (n < left) {
            sent_ += n;
            return;
        }
        n -= left;
        sent_ = 0;
        bytes_ -= front->size();
        frames_[head_++] = LocalFrame();
        if (empty()) clear();
    }
    // A reader that is always a little behind never empties its queue: the
    // sent part goes once it is half of what the queue holds.
    if (head_ >= KEPT_ENTRIES && head_ * 2 >= frames_.size()) {
        frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void WsFrameQueue::drop_waiting() {
    truncate(std::max<std::size_t>(held_, sent_ > 0 ? 1 : 0));
    waiting_state_ = {};
}

}  // namespace wg::web
