// A connection's pending output: shared buffers, bounded in bytes, gathered into one send.
#include "wgserver/net/output_queue.h"

namespace wg::live {

namespace {

// The thread's gathering buffer keeps at most this much room between sends:
// enough for a member's full window of lines, not what a log-on burst's
// backlog once needed (a kept 1 MiB each would outweigh a small room).
constexpr std::size_t BUFFER_KEPT = 64 * 1024;

}  // namespace

bool OutputQueue::push(SharedText text) {
    if (!text || text->empty()) return true;
    if (!pending_.fits(text->size(), unsent())) return false;
    pending_.push(std::move(text));
    return true;
}

std::string& OutputQueue::thread_buffer() {
    thread_local std::string buffer;
    return buffer;
}

std::string_view OutputQueue::start_write() {
    if (pending_.empty()) return source().substr(sent_);
    if (unsent() == 0 && pending_.size() == 1) {
        // The usual case, one broadcast since the last send: no copy at all.
        head_ = pending_.take_front();
        gathered_ = std::string();
        sent_ = 0;
    } else if (unsent() == 0) {
        std::string& buffer = thread_buffer();
        buffer.clear();
        for (const SharedText& text : pending_) buffer.append(*text);
        head_.reset();
        gathered_ = std::string();
        borrowed_ = true;
        sent_ = 0;
    } else {
        std::string buffer;
        buffer.reserve(unsent() + pending_.bytes());
        buffer.append(source().substr(sent_));
        for (const SharedText& text : pending_) buffer.append(*text);
        head_.reset();
        borrowed_ = false;
        gathered_ = std::move(buffer);
        sent_ = 0;
    }
    pending_.clear();
    return source();
}

void OutputQueue::finish_write(std::size_t n) {
    sent_ += n < unsent() ? n : unsent();
    if (borrowed_) {
        // The thread's buffer serves the next queue: what is left moves here.
        borrowed_ = false;
        std::string& buffer = thread_buffer();
        if (sent_ < buffer.size()) gathered_.assign(buffer, sent_);
        sent_ = 0;
        // A burst's buffer is not kept for ever.
        if (buffer.capacity() > BUFFER_KEPT) std::string().swap(buffer);
    }
    if (unsent() != 0) return;
    head_.reset();
    gathered_ = std::string();
    sent_ = 0;
}

void OutputQueue::drop_pending() { pending_.clear(); }

}  // namespace wg::live
