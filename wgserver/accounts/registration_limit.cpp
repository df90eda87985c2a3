// New accounts per address and hour: one address cannot make accounts by the thousand.
#include "wgserver/accounts/registration_limit.h"

#include <algorithm>

namespace wg {

void RegistrationLimit::expire(std::deque<Clock::time_point>& times, Clock::time_point now) const {
    while (!times.empty() && now - times.front() >= WINDOW) times.pop_front();
}

bool RegistrationLimit::allows(std::string_view address, Clock::time_point now) {
    if (per_hour_ == 0) return true;
    auto it = made_.find(address);
    if (it == made_.end()) return true;
    expire(it->second, now);
    if (it->second.empty()) {
        made_.erase(it);
        return true;
    }
    return it->second.size() < per_hour_;
}

void RegistrationLimit::registered(std::string_view address, Clock::time_point now) {
    if (per_hour_ == 0) return;
    auto it = made_.find(address);
    if (it == made_.end()) {
        if (made_.size() >= MAX_ADDRESSES) {
            // Addresses whose hour is over go first, then the one seen longest ago.
            for (auto e = made_.begin(); e != made_.end();) {
                expire(e->second, now);
                e = e->second.empty() ? made_.erase(e) : std::next(e);
            }
            if (made_.size() >= MAX_ADDRESSES) {
                auto oldest = std::min_element(made_.begin(), made_.end(), [](const auto& a, const auto& b) {
                    return a.second.back() < b.second.back();
                });
                made_.erase(oldest);
            }
        }
        it = made_.emplace(std::string(address), std::deque<Clock::time_point>{}).first;
    }
    it->second.push_back(now);
    while (it->second.size() > per_hour_) it->second.pop_front();  // only the newest matter
}

}  // namespace wg
