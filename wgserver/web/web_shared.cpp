// What the browser endpoint's listener and its sessions share: making room
// on a full endpoint and the places of connections not logged on yet.
#include "wgserver/web/web_shared.h"

#include "wgserver/webio/protocol.h"

namespace wg::web {

// Numbers a room's text once for all its receivers, and manages the connections still waiting for
// log-on. Each PendingPlace owns one entry in the pending map, and make_room removes such an entry
// early when a crowded address has to yield.
live::SharedText WebShared::numbered(const live::SharedText& text, uint64_t& n) {
    // Compares pointers, not contents; holding the source keeps its address from being reused by
    // another text.
    if (text != numbered_source) {
        numbered_source = text;
        numbered_text = std::make_shared<const std::string>(numbered_message(*text, ++last_n));
    }
    n = last_n;
    return numbered_text;
}

bool WebShared::make_room(const std::string& address) {
    struct Count {
        std::size_t n = 0;
        uint64_t oldest = 0;
    };
    std::map<std::string, Count> by_address;
    for (const auto& [id, entry] : pending) {
        Count& count = by_address[entry.address];
        // Ids only grow and the map runs in ascending order, so the first one seen is the oldest.
        if (count.n++ == 0) count.oldest = id;
    }
    const auto own = by_address.find(address);
    const std::size_t newcomer = own == by_address.end() ? 0 : own->second.n;
    const Count* victim = nullptr;
    for (const auto& [from, count] : by_address)
        if (!victim || count.n > victim->n || (count.n == victim->n && count.oldest < victim->oldest)) victim = &count;
    // Strictly more is required: with 2 pending, a newcomer displaces an address with 3, not one
    // with 2.
    if (!victim || victim->n <= newcomer) return false;
    auto it = pending.find(victim->oldest);
    // Taken out and erased before the call, since the callback may release the place and erase the
    // same id.
    std::function<void()> evict = std::move(it->second.evict);
    pending.erase(it);
    if (evict) evict();
    return true;
}

PendingPlace::PendingPlace(std::shared_ptr<WebShared> shared, std::string address)
    : shared_(std::move(shared)), id_(shared_->next_pending++) {
    shared_->pending.emplace(id_, WebShared::Pending{std::move(address), nullptr});
}

PendingPlace& PendingPlace::operator=(PendingPlace&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
        id_ = other.id_;
        slot_ = std::move(other.slot_);
        other.shared_.reset();
    }
    return *this;
}

void PendingPlace::on_evict(std::function<void()> evict) {
    if (!shared_) return;
    auto it = shared_->pending.find(id_);
    // After an eviction the entry is gone and the callback is dropped.
    if (it != shared_->pending.end()) it->second.evict = std::move(evict);
}

void PendingPlace::release() {
    slot_.release();
    if (!shared_) return;
    shared_->pending.erase(id_);  // gone already when it was evicted
    shared_.reset();
}

}  // namespace wg::web
