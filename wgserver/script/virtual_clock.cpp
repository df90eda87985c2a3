// Script mode's clock: seconds that pass only when the script says so.
#include "wgserver/script/virtual_clock.h"

namespace wg {

std::tm VirtualClock::calendar() const {
    const std::time_t moment = wall_time();
    std::tm result{};
    gmtime_r(&moment, &result);
    return result;
}

}  // namespace wg
