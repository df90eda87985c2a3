// The browser and demo sessions the bridge holds, by host channel: a broadcast
// finds each member's in one step, and a page's own channel is found by its session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wgserver/web/web_backend.h"

namespace wg::app {

struct Guest {
    std::string user_id;
    web::WebClient* web = nullptr;  // a browser's session, or a demo session when null
};

class GuestTable {
public:
    Guest* find(int16_t channel) {
        if (channel < 0 || static_cast<std::size_t>(channel) >= slots_.size() || !slots_[channel]) return nullptr;
        return &*slots_[channel];
    }
    const Guest* find(int16_t channel) const { return const_cast<GuestTable*>(this)->find(channel); }
    // Takes the place of whoever held `channel`.
    void add(int16_t channel, Guest guest) {
        if (channel < 0) return;
        erase(channel);
        if (static_cast<std::size_t>(channel) >= slots_.size()) slots_.resize(static_cast<std::size_t>(channel) + 1);
        if (guest.web) by_web_[guest.web] = channel;
        slots_[channel] = std::move(guest);
    }
    void erase(int16_t channel) {
        Guest* guest = find(channel);
        if (!guest) return;
        // A session taken to another channel keeps its place there.
        if (auto it = by_web_.find(guest->web); it != by_web_.end() && it->second == channel) by_web_.erase(it);
        slots_[channel].reset();
    }
    std::optional<int16_t> channel_of(const web::WebClient& client) const {
        auto it = by_web_.find(&client);
        if (it == by_web_.end()) return std::nullopt;
        return it->second;
    }

    // Calls f(channel, guest) for each guest in channel order. f may erase
    // any guest, its own too (after its last use of `guest`), but adds none.
    template <class F>
    void each(F&& f) {
        for (std::size_t channel = 0; channel < slots_.size(); ++channel)
            if (slots_[channel]) f(static_cast<int16_t>(channel), *slots_[channel]);
    }
    template <class F>
    void each(F&& f) const {
        for (std::size_t channel = 0; channel < slots_.size(); ++channel)
            if (slots_[channel]) f(static_cast<int16_t>(channel), *slots_[channel]);
    }

private:
    std::vector<std::optional<Guest>> slots_;  // by channel, as far as the highest held
    std::unordered_map<const web::WebClient*, int16_t> by_web_;
};

}  // namespace wg::app
