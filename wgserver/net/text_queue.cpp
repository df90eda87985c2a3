// Shared texts waiting to be sent, in order, counted in bytes against a
// limit: the bounded queue of the telnet connection (which gathers what waits
// into one send) and of the WebSocket session (which sends one text a message).
#include "wgserver/net/text_queue.h"

namespace wg::live {

namespace {

// A queue that once held many texts gives the room back when it empties.
constexpr std::size_t KEPT_ENTRIES = 16;

}  // namespace

void TextQueue::push(SharedText text) {
    bytes_ += text->size();
    texts_.push_back(std::move(text));
}

void TextQueue::insert(std::size_t index, SharedText text) {
    bytes_ += text->size();
    texts_.insert(texts_.begin() + static_cast<std::ptrdiff_t>(head_ + index), std::move(text));
}

SharedText TextQueue::take_front() {
    SharedText text = std::move(texts_[head_++]);
    bytes_ -= text->size();
    if (empty()) clear();
    return text;
}

bool TextQueue::erase(const std::string* text) {
    for (std::size_t i = head_; i < texts_.size(); ++i) {
        if (texts_[i].get() != text) continue;
        bytes_ -= text->size();
        texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(i));
        if (empty()) clear();
        return true;
    }
    return false;
}

void TextQueue::truncate(std::size_t keep) {
    while (size() > keep) {
        bytes_ -= texts_.back()->size();
        texts_.pop_back();
    }
    if (empty()) clear();
}

void TextQueue::clear() {
    texts_.clear();
    if (texts_.capacity() > KEPT_ENTRIES) texts_.shrink_to_fit();
    head_ = 0;
    bytes_ = 0;
}

}  // namespace wg::live
