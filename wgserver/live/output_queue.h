// A connection's pending output: shared buffers, bounded in bytes, sent in one gathered write.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

namespace wg::live {

// Text in its network form. A broadcast makes one and every member's queue
// holds a reference to it, so the text is never copied per member.
using SharedText = std::shared_ptr<const std::string>;

class OutputQueue {
public:
    explicit OutputQueue(std::size_t limit) : limit_(limit) {}

    // Queues `text` unless the bytes waiting (queued and being written) would
    // pass the limit; then queues nothing and returns false.
    bool push(SharedText text);

    bool has_pending() const { return !pending_.empty(); }
    bool writing() const { return !in_flight_.empty(); }
    std::size_t bytes() const { return bytes_; }

    // Moves everything pending into the write in flight and gives its buffer
    // sequence; the buffers stay alive until finish_write.
    std::vector<boost::asio::const_buffer> start_write();
    void finish_write();
    // Forgets what waits; a write in flight keeps its buffers until it ends.
    void drop_pending();

private:
    std::size_t limit_;
    std::size_t bytes_ = 0;
    std::deque<SharedText> pending_;
    std::vector<SharedText> in_flight_;
};

}  // namespace wg::live
