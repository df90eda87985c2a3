// A connection's pending output: shared buffers, bounded in bytes, gathered into one send.
#include "wgserver/live/output_queue.h"

namespace wg::live {

namespace {

// A queue that once held many entries gives the room back when it empties.
constexpr std::size_t KEPT_ENTRIES = 16;

}  // namespace

bool OutputQueue::push(SharedText text) {
    if (!text || text->empty()) return true;
    const std::size_t waiting = bytes();
    if (text->size() > limit_ || waiting > limit_ - text->size()) return false;
    pending_bytes_ += text->size();
    pending_.push_back(std::move(text));
    return true;
}

std::string_view OutputQueue::start_write() {
    if (pending_.empty()) return source().substr(sent_);
    if (unsent() == 0 && pending_.size() == 1) {
        // The usual case, one broadcast since the last send: no copy at all.
        head_ = std::move(pending_.front());
        gathered_ = std::string();
        sent_ = 0;
    } else {
        std::string buffer;
        buffer.reserve(unsent() + pending_bytes_);
        buffer.append(source().substr(sent_));
        for (const SharedText& text : pending_) buffer.append(*text);
        head_.reset();
        gathered_ = std::move(buffer);
        sent_ = 0;
    }
    pending_.clear();
    if (pending_.capacity() > KEPT_ENTRIES) pending_.shrink_to_fit();
    pending_bytes_ = 0;
    return source();
}

void OutputQueue::finish_write(std::size_t n) {
    sent_ += n < unsent() ? n : unsent();
    if (unsent() != 0) return;
    head_.reset();
    gathered_ = std::string();
    sent_ = 0;
}

void OutputQueue::drop_pending() {
    pending_.clear();
    pending_.shrink_to_fit();
    pending_bytes_ = 0;
}

}  // namespace wg::live
