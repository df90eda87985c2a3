// New accounts per address and hour: one address cannot make accounts by the thousand.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace wg {

// Counts the accounts registered from each address over the last hour (a
// sliding window). Used on the event loop only.
class RegistrationLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds WINDOW{3600};
    static constexpr std::size_t MAX_ADDRESSES = 10000;  // the oldest are forgotten beyond this

    // per_hour 0: no limit.
    explicit RegistrationLimit(unsigned per_hour = 3) : per_hour_(per_hour) {}

    unsigned per_hour() const { return per_hour_; }
    // True when `address` may register one more account now.
    bool allows(std::string_view address, Clock::time_point now = Clock::now());
    void registered(std::string_view address, Clock::time_point now = Clock::now());

private:
    void expire(std::deque<Clock::time_point>& times, Clock::time_point now) const;

    unsigned per_hour_;
    std::map<std::string, std::deque<Clock::time_point>, std::less<>> made_;  // by address, oldest first
};

}  // namespace wg
