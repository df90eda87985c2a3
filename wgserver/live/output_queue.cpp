// A connection's pending output: shared buffers, bounded in bytes, sent in one gathered write.
#include "wgserver/live/output_queue.h"

namespace wg::live {

bool OutputQueue::push(SharedText text) {
    if (!text || text->empty()) return true;
    if (text->size() > limit_ || bytes_ > limit_ - text->size()) return false;
    bytes_ += text->size();
    pending_.push_back(std::move(text));
    return true;
}

std::vector<boost::asio::const_buffer> OutputQueue::start_write() {
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(pending_.size());
    for (auto& text : pending_) {
        buffers.emplace_back(text->data(), text->size());
        in_flight_.push_back(std::move(text));
    }
    pending_.clear();
    return buffers;
}

void OutputQueue::finish_write() {
    for (const auto& text : in_flight_) bytes_ -= text->size();
    in_flight_.clear();
}

void OutputQueue::drop_pending() {
    for (const auto& text : pending_) bytes_ -= text->size();
    pending_.clear();
}

}  // namespace wg::live
