// The host's clock as the journal sees it: fixed for the length of each
// journaled call at the moment the entry records, so that a replay reads
// the same ticks and calendar as the live call did.
#pragma once

#include <cstdint>
#include <ctime>

#include "wgserver/host/clock.h"

namespace wg::journal {

class JournalClock final : public Clock {
public:
    // `live`: the clock read between calls (none when replaying).
    explicit JournalClock(const Clock* live, int64_t ticks_per_second)
        : live_(live), ticks_per_second_(ticks_per_second) {}

    int64_t now() const override { return pinned_ || !live_ ? tick_ : live_->now(); }
    int64_t ticks_per_second() const override { return ticks_per_second_; }
    // The calendar the live clock showed (local time), from the wall time
    // and that moment's offset from UTC.
    std::tm calendar() const override;
    std::time_t wall_time() const override { return pinned_ || !live_ ? wall_ : live_->wall_time(); }
    long utc_offset() const;

    void pin(int64_t tick, std::time_t wall, long utc_offset) {
        tick_ = tick;
        wall_ = wall;
        offset_ = utc_offset;
        pinned_ = true;
    }
    void unpin() { pinned_ = false; }

private:
    const Clock* live_;
    int64_t ticks_per_second_;
    bool pinned_ = false;
    int64_t tick_ = 0;
    std::time_t wall_ = 0;
    long offset_ = 0;
};

}  // namespace wg::journal
