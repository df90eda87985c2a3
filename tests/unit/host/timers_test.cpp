// Timer order: by due second, then in the order they were asked for.
#include "wgserver/host/timers.h"

#include <gtest/gtest.h>

#include <vector>

namespace wg {
namespace {

// The routines write their number to calls, so its content shows the order in which TimerQueue
// released them. pop_due hands out one routine at a time and the caller runs it, looping until
// nothing more is due.
std::vector<int> calls;
void first() { calls.push_back(1); }
void second() { calls.push_back(2); }
void third() { calls.push_back(3); }

TEST(TimerQueue, DueOrderThenRequestOrder) {
    calls.clear();
    TimerQueue timers;
    timers.add(5, third);
    timers.add(3, second);
    timers.add(3, first);
    timers.add(5, first);
    EXPECT_EQ(timers.pending(), 4u);
    EXPECT_EQ(timers.next_due(), 3);
    // One second before the earliest due time, nothing comes out.
    EXPECT_FALSE(timers.pop_due(2));
    while (auto routine = timers.pop_due(5)) (*routine)();
    // Second 3 gives 2 then 1 and second 5 gives 3 then 1, each pair in the order it was added.
    EXPECT_EQ(calls, (std::vector<int>{2, 1, 3, 1}));
    EXPECT_EQ(timers.pending(), 0u);
    EXPECT_FALSE(timers.next_due());
}

TEST(TimerQueue, OnlyWhatIsDue) {
    calls.clear();
    TimerQueue timers;
    timers.add(10, first);
    timers.add(11, second);
    while (auto routine = timers.pop_due(10)) (*routine)();
    EXPECT_EQ(calls, (std::vector<int>{1}));
    // The timer one second later stays queued and becomes the next due.
    EXPECT_EQ(timers.next_due(), 11);
    timers.clear();
    EXPECT_EQ(timers.pending(), 0u);
}

}  // namespace
}  // namespace wg
