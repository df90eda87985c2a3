// One-shot timers ordered by due tick, then by the order they were asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "gavry/host/host.h"

namespace wg {

class TimerQueue {
public:
    // Asks for one call of `routine` at tick `due` of the host clock.
    void add(int64_t due, HostTimerRoutine routine);
    // The first timer due at or before `now`, removed from the queue; nothing
    // when none is due. Timers added while one runs are seen by the next call.
    std::optional<HostTimerRoutine> pop_due(int64_t now);
    std::optional<int64_t> next_due() const;
    // Removes the earliest timer of `routine` and gives its due tick; nothing
    // when it has none.
    std::optional<int64_t> cancel(HostTimerRoutine routine);
    std::size_t pending() const { return timers_.size(); }
    void clear() { timers_.clear(); }

private:
    // (due, sequence): timers due at the same tick keep the order they were asked for.
    std::map<std::pair<int64_t, uint64_t>, HostTimerRoutine> timers_;
    uint64_t sequence_ = 0;
};

}  // namespace wg
