// The input rate limit on a clock of the test's own.
#include "wgserver/net/input_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace wg::live;
using namespace std::chrono_literals;
using V = InputPacer::Verdict;

struct Typist {
    InputPacer::Clock::time_point t0 = InputPacer::Clock::now();
    InputPacer pacer;
    explicit Typist(InputRateSettings s = {}) : pacer(s, t0) {}
    V offer(const std::string& text, std::chrono::milliseconds at) {
        std::string line = text;
        return pacer.offer(line, t0 + at);
    }
    std::vector<std::string> released(std::chrono::milliseconds at) {
        std::vector<std::string> out;
        while (auto line = pacer.next(t0 + at)) out.push_back(*line);
        return out;
    }
};

TEST(InputPacer, BurstGoesHeldLinesFollowInOrderTheRestIsDroppedWithOneNotice) {
    Typist run;  // 5 lines a second, bursts of 10, 10 held
    std::vector<V> verdicts;
    for (int i = 0; i < 25; ++i) verdicts.push_back(run.offer("l" + std::to_string(i), 0ms));
    std::vector<V> expected(10, V::Now);
    expected.insert(expected.end(), 10, V::Held);
    expected.push_back(V::Notice);
    expected.insert(expected.end(), 4, V::Dropped);
    EXPECT_EQ(verdicts, expected);

    // One held line every 200 ms, oldest first, when its turn is due.
    EXPECT_EQ(run.pacer.due(), run.t0 + 200ms);
    EXPECT_TRUE(run.released(199ms).empty());
    EXPECT_EQ(run.released(200ms), std::vector<std::string>{"l10"});
    EXPECT_EQ(run.released(1000ms), (std::vector<std::string>{"l11", "l12", "l13", "l14"}));
    // A new line waits behind the held ones even with a token to spare.
    EXPECT_EQ(run.offer("late", 1000ms), V::Held);
    EXPECT_EQ(run.released(3000ms), (std::vector<std::string>{"l15", "l16", "l17", "l18", "l19", "late"}));
    EXPECT_FALSE(run.pacer.due());
    // Quiet again: the next flood gets its own notice.
    std::vector<V> again;
    for (int i = 0; i < 30; ++i) again.push_back(run.offer("again", 3000ms));
    EXPECT_EQ(std::count(again.begin(), again.end(), V::Notice), 1);
}

TEST(InputPacer, AFloodThatGoesOnEndsTheSession) {
    Typist run;
    std::vector<V> last;
    // 20 lines a second: held lines never drain, drops never pause; 30 s
    // after the first drop the session ends.
    int first_drop = -1, end = -1;
    for (int ms = 0; ms <= 40000; ms += 50) {
        run.released(std::chrono::milliseconds(ms));
        last.push_back(run.offer("x", std::chrono::milliseconds(ms)));
        if (last.back() == V::Notice) first_drop = ms;
        if (last.back() == V::Flooding) {
            end = ms;
            break;
        }
    }
    EXPECT_EQ(end - first_drop, 30000);
    ASSERT_EQ(last.back(), V::Flooding);
    EXPECT_EQ(std::count(last.begin(), last.end(), V::Notice), 1);
    EXPECT_EQ(std::count(last.begin(), last.end(), V::Flooding), 1);
}

TEST(InputPacer, SteadyTypingAtTheRateIsNeverHeld) {
    Typist run;
    for (int ms = 0; ms < 60000; ms += 200) EXPECT_EQ(run.offer("x", std::chrono::milliseconds(ms)), V::Now) << ms;
}

TEST(InputPacer, NoLimitWhenOffOrLifted) {
    Typist off(InputRateSettings{0});
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(off.offer("x", 0ms), V::Now);

    Typist op;
    for (int i = 0; i < 12; ++i) op.offer("l" + std::to_string(i), 0ms);
    op.pacer.lift();  // an operator logged on: what waits goes first, at once
    EXPECT_EQ(op.offer("after", 0ms), V::Held);
    EXPECT_EQ(op.released(0ms), (std::vector<std::string>{"l10", "l11", "after"}));
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(op.offer("x", 0ms), V::Now);
}

}  // namespace
