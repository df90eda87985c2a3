// The host's clock in live mode: whole seconds of a monotonic clock since start.
#pragma once

#include <chrono>

#include "wgserver/host/clock.h"

namespace wg::live {

class LiveClock final : public Clock {
public:
    using Steady = std::chrono::steady_clock;

    LiveClock() : start_(Steady::now()) {}

    int64_t now() const override;
    std::tm calendar() const override;
    std::time_t wall_time() const override;

    // The moment at which second `second` of this clock begins, for arming
    // a real timer for a host timer due then.
    Steady::time_point at(int64_t second) const { return start_ + std::chrono::seconds(second); }

private:
    Steady::time_point start_;
};

}  // namespace wg::live
