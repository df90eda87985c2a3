// Failed log-ons per address and per user id (ignoring case) from that
// address, for the live server. After n failures within `forget` of each
// other the next attempt from that address, or for that user from it, waits
// first * 2^(n-1), at most cap, counted from the last failure; delay() says
// how long is still left (zero: go ahead). Failures from other addresses do
// not delay a user. A success forgets the user id there and the address.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace wg {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    struct Settings {
        std::chrono::milliseconds first{1000};
        std::chrono::milliseconds cap{30000};
        std::chrono::seconds forget{900};
        std::size_t max_entries = 10000;  // oldest entries are dropped beyond this
    };

    LoginThrottle() = default;
    explicit LoginThrottle(Settings settings) : settings_(settings) {}

    void failed(std::string_view user_id, std::string_view address, Clock::time_point now = Clock::now());
    void succeeded(std::string_view user_id, std::string_view address);
    std::chrono::milliseconds delay(std::string_view user_id, std::string_view address,
                                    Clock::time_point now = Clock::now()) const;
    std::size_t entries() const;

private:
    struct Entry {
        unsigned failures = 0;
        Clock::time_point last{};
    };
    std::chrono::milliseconds wait_left(const std::string& key, Clock::time_point now) const;
    void bump(const std::string& key, Clock::time_point now);
    void prune(Clock::time_point now);

    Settings settings_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace wg
