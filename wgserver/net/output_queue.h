// A connection's pending output: shared buffers, bounded in bytes, gathered into one send.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "wgserver/net/text_queue.h"

namespace wg::live {

// Texts wait as references. When a send begins, a lone text is sent from its
// own buffer; several are copied into one buffer, so that one system call
// takes everything that waits, however many lines it is. That buffer is the
// thread's, shared by every queue on it: a send the socket takes whole (the
// usual case) allocates nothing, and only what a socket left unsent is kept
// in a buffer of this queue's until it goes. An idle connection holds none.
class OutputQueue {
public:
    explicit OutputQueue(std::size_t limit) : pending_(limit) {}

    // Queues `text` unless the bytes waiting (queued and not yet sent) would
    // pass the limit; then queues nothing and returns false.
    bool push(SharedText text);

    bool has_pending() const { return !pending_.empty(); }
    // Bytes of a begun send that the socket has not taken yet.
    std::size_t unsent() const { return source().size() - sent_; }
    bool writing() const { return unsent() != 0; }
    std::size_t bytes() const { return pending_.bytes() + unsent(); }

    // Everything not yet sent, in order: the rest of the begun send, then what
    // waits. Valid until the next call of a non-const member; it may be the
    // thread's buffer, so finish_write() comes before another queue's start_write().
    std::string_view start_write();
    // `n` bytes from the front of start_write()'s text went out.
    void finish_write(std::size_t n);
    // Forgets what waits; the rest of a begun send stays until it is sent.
    void drop_pending();

private:
    static std::string& thread_buffer();
    std::string_view source() const {
        if (head_) return *head_;
        if (borrowed_) return thread_buffer();
        return gathered_;
    }

    TextQueue pending_;
    SharedText head_;        // a send from one shared text, or
    bool borrowed_ = false;  // one gathered in the thread's buffer, or
    std::string gathered_;   // what a socket left of one
    std::size_t sent_ = 0;   // bytes of the send already sent
};

}  // namespace wg::live
