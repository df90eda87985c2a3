// Script mode's clock: seconds that pass only when the script says so.
#pragma once

#include <cstdint>
#include <ctime>

#include "wgserver/host/clock.h"

namespace wg {

class VirtualClock final : public Clock {
public:
    // 2000-01-01 00:00:00 UTC, the calendar moment of second 0.
    static constexpr std::time_t EPOCH = 946684800;

    int64_t now() const override { return now_; }
    std::tm calendar() const override;
    std::time_t wall_time() const override { return EPOCH + static_cast<std::time_t>(now_); }

    // Moves the clock to `second`; it never goes back.
    void set(int64_t second) {
        if (second > now_) now_ = second;
    }

private:
    int64_t now_ = 0;
};

}  // namespace wg
