// Connections that have not logged on yet, counted per address.
#include "wgserver/net/pending_logons.h"

namespace wg::live {

// Counts pending connections per address in a map that slots co-own, so a slot may outlive the
// PendingLogons that gave it. take() adds one, and release() takes it back once.
PendingLogons::Slot& PendingLogons::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        counts_ = std::move(other.counts_);
        address_ = std::move(other.address_);
        other.counts_.reset();
    }
    return *this;
}

void PendingLogons::Slot::release() {
    // Empty, moved-from and already released slots stop here, so the destructor can follow an
    // explicit release().
    if (!counts_) return;
    WG_ON_THREAD(counts_->loop_thread);
    auto it = counts_->by_address.find(address_);
    if (it != counts_->by_address.end() && --it->second == 0) counts_->by_address.erase(it);
    counts_.reset();
}

PendingLogons::Slot PendingLogons::take(const std::string& address) {
    WG_ON_THREAD(counts_->loop_thread);
    std::size_t& count = counts_->by_address[address];
    if (count >= counts_->cap) {
        // With a cap of 0, the lookup above may have just inserted this zero entry.
        if (count == 0) counts_->by_address.erase(address);
        return {};
    }
    ++count;
    return Slot(counts_, address);
}

std::size_t PendingLogons::pending(const std::string& address) const {
    WG_ON_THREAD(counts_->loop_thread);
    auto it = counts_->by_address.find(address);
    return it == counts_->by_address.end() ? 0 : it->second;
}

}  // namespace wg::live
