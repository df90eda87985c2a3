// One-shot timers ordered by due tick, then by the order they were asked for.
#include "wgserver/host/timers.h"

namespace wg {

void TimerQueue::add(int64_t due, HostTimerRoutine routine) {
    timers_.emplace(std::make_pair(due, sequence_++), routine);
}

std::optional<HostTimerRoutine> TimerQueue::pop_due(int64_t now) {
    if (timers_.empty() || timers_.begin()->first.first > now) return std::nullopt;
    const HostTimerRoutine routine = timers_.begin()->second;
    timers_.erase(timers_.begin());
    return routine;
}

std::optional<int64_t> TimerQueue::next_due() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

}  // namespace wg
