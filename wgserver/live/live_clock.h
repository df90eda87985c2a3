// The host's clock in live mode: milliseconds of a monotonic clock since start.
#pragma once

#include <chrono>

#include "wgserver/host/clock.h"

namespace wg::live {

class LiveClock final : public Clock {
public:
    using Steady = std::chrono::steady_clock;

    LiveClock() : start_(Steady::now()) {}

    int64_t now() const override;
    int64_t ticks_per_second() const override { return 1000; }
    std::tm calendar() const override;
    std::time_t wall_time() const override;

    // The moment of tick `tick` of this clock, for arming a real timer for a
    // host timer due then.
    Steady::time_point at(int64_t tick) const { return start_ + std::chrono::milliseconds(tick); }
    // Goes on from `tick` (an earlier run's last), so that the timers that run
    // left pending keep the time they had left.
    void carry_on_from(int64_t tick) { start_ = Steady::now() - std::chrono::milliseconds(tick); }

private:
    Steady::time_point start_;
};

}  // namespace wg::live
