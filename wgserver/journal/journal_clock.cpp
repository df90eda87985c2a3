// The host's clock as the journal sees it.
#include "wgserver/journal/journal_clock.h"

namespace wg::journal {

std::tm JournalClock::calendar() const {
    const std::time_t shifted = wall_time() + utc_offset();
    std::tm t{};
    gmtime_r(&shifted, &t);
    return t;
}

long JournalClock::utc_offset() const {
    if (pinned_ || !live_) return offset_;
    const std::tm local = live_->calendar();
    return local.tm_gmtoff;
}

}  // namespace wg::journal
