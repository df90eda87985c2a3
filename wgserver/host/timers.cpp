// One-shot timers ordered by due tick, then by the order they were asked for.
#include "wgserver/host/timers.h"

namespace wg {

// Keeps timers in a map keyed by (due, sequence), so the first element is the next to run and the
// growing sequence keeps keys distinct when two timers share a tick.
void TimerQueue::add(int64_t due, HostTimerRoutine routine) {
    timers_.emplace(std::make_pair(due, sequence_++), routine);
}

std::optional<HostTimerRoutine> TimerQueue::pop_due(int64_t now) {
    // A timer due exactly now counts: one for tick 50 stays at 49 and is popped at 50.
    if (timers_.empty() || timers_.begin()->first.first > now) return std::nullopt;
    const HostTimerRoutine routine = timers_.begin()->second;
    timers_.erase(timers_.begin());
    return routine;
}

std::optional<int64_t> TimerQueue::next_due() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

std::optional<int64_t> TimerQueue::cancel(HostTimerRoutine routine) {
    // The map runs in due order, so the first match is the earliest; later timers of the same
    // routine stay.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second != routine) continue;
        const int64_t due = it->first.first;
        timers_.erase(it);
        return due;
    }
    return std::nullopt;
}

}  // namespace wg
