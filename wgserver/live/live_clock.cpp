// The host's clock in live mode: milliseconds of a monotonic clock since start.
#include "wgserver/live/live_clock.h"

namespace wg::live {

int64_t LiveClock::now() const {
    // Monotonic, so a change of the system's time moves no timer.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start_).count();
}

std::tm LiveClock::calendar() const {
    std::time_t t = wall_time();
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::time_t LiveClock::wall_time() const { return std::time(nullptr); }

}  // namespace wg::live
