// Failed log-ons per user id (ignoring case) and per address, for the live server.
#include "wgserver/accounts/login_throttle.h"

#include <algorithm>

#include "wgserver/text/ascii.h"

namespace wg {

// Slows repeated failed log-ons by keeping a failure count and the time of the last failure under
// two kinds of key, "u:" for a user at an address and "a:" for the address alone. A failure raises
// both counts and then trims the map, a success erases both, and a query takes the longer of the
// two waits. The public methods lock the mutex; the private helpers rely on that lock being held
// and must not take it again.
std::chrono::milliseconds LoginThrottle::wait_left(const std::string& key, Clock::time_point now) const {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.failures == 0) return std::chrono::milliseconds(0);
    const Entry& e = it->second;
    if (now - e.last >= settings_.forget) return std::chrono::milliseconds(0);
    std::chrono::milliseconds wait = settings_.first;
    // With the default settings 3 failures give 1000, 2000, then 4000 ms; 6 reach 32000, which the
    // next line cuts to 30000. Stopping at the cap also keeps the doubling from overflowing.
    for (unsigned i = 1; i < e.failures && wait < settings_.cap; ++i) wait *= 2;
    wait = std::min(wait, settings_.cap);
    auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - e.last);
    return passed >= wait ? std::chrono::milliseconds(0) : wait - passed;
}

void LoginThrottle::bump(const std::string& key, Clock::time_point now) {
    Entry& e = entries_[key];
    // A new entry has no failures and a meaningless time, so only a used one is checked for age;
    // an old run starts again at 1.
    if (e.failures != 0 && now - e.last >= settings_.forget) e.failures = 0;
    // The count stops at 64, so it cannot wrap round to zero and lift the wait.
    if (e.failures < 64) ++e.failures;
    e.last = now;
}

void LoginThrottle::prune(Clock::time_point now) {
    if (entries_.size() <= settings_.max_entries) return;
    for (auto it = entries_.begin(); it != entries_.end();)
        it = (now - it->second.last >= settings_.forget) ? entries_.erase(it) : std::next(it);
    // Expired entries went first; live ones are given up only if the map is still too big, the
    // longest quiet first.
    while (entries_.size() > settings_.max_entries) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        entries_.erase(oldest);
    }
}

void LoginThrottle::failed(std::string_view user_id, std::string_view address, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keyed by the address, and by the user id from that address: failures
    // elsewhere must not keep the owner out.
    if (!user_id.empty()) bump("u:" + ascii_lowered(user_id) + "@" + std::string(address), now);
    if (!address.empty()) bump("a:" + std::string(address), now);
    prune(now);
}

void LoginThrottle::succeeded(std::string_view user_id, std::string_view address) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase("u:" + ascii_lowered(user_id) + "@" + std::string(address));
    entries_.erase("a:" + std::string(address));
}

std::chrono::milliseconds LoginThrottle::delay(std::string_view user_id, std::string_view address,
                                               Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto by_user = user_id.empty() ? std::chrono::milliseconds(0)
                                   : wait_left("u:" + ascii_lowered(user_id) + "@" + std::string(address), now);
    auto by_address = address.empty() ? std::chrono::milliseconds(0) : wait_left("a:" + std::string(address), now);
    return std::max(by_user, by_address);
}

std::size_t LoginThrottle::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace wg
