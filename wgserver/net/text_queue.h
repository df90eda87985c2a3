// Shared texts waiting to be sent, in order, counted in bytes against a
// limit: the bounded queue of the telnet connection (which gathers what waits
// into one send) and of the WebSocket session (which sends one text a message).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace wg::live {

// Text in its network form. A broadcast makes one and every member's queue
// holds a reference to it, so the text is never copied per member while it waits.
using SharedText = std::shared_ptr<const std::string>;

class TextQueue {
public:
    explicit TextQueue(std::size_t limit) : limit_(limit) {}

    std::size_t limit() const { return limit_; }
    // Whether `size` more bytes stay within the limit, beside the bytes held
    // here and `elsewhere` bytes of the same connection (a send under way).
    bool fits(std::size_t size, std::size_t elsewhere = 0) const {
        return size <= limit_ && bytes_ + elsewhere <= limit_ - size;
    }

    // What the caller's rule admitted; the queue itself refuses nothing.
    void push(SharedText text);
    // At `index` from the front (a greeting owed before what waits).
    void insert(std::size_t index, SharedText text);

    bool empty() const { return head_ == texts_.size(); }
    std::size_t size() const { return texts_.size() - head_; }
    std::size_t bytes() const { return bytes_; }
    const SharedText& front() const { return texts_[head_]; }
    SharedText take_front();
    void pop_front() { take_front(); }
    // Drops `text` where it waits; false when it is not here.
    bool erase(const std::string* text);
    // Keeps the first `keep` texts and drops the rest.
    void truncate(std::size_t keep);
    // Drops everything; a queue that held many texts gives the room back.
    void clear();

    std::vector<SharedText>::const_iterator begin() const {
        return texts_.begin() + static_cast<std::ptrdiff_t>(head_);
    }
    std::vector<SharedText>::const_iterator end() const { return texts_.end(); }

private:
    std::size_t limit_;
    std::vector<SharedText> texts_;  // texts_[head_] is the front
    std::size_t head_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace wg::live
