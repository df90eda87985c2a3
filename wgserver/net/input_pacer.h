// The input rate limit of one session: a token bucket over typed lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace wg::live {

struct InputRateSettings {
    unsigned lines_per_second = 5;         // 0: no limit
    unsigned burst = 10;                   // lines that may come at once after a quiet spell
    std::size_t held = 10;                 // lines kept waiting past the burst; later ones are dropped
    std::chrono::seconds flood_limit{30};  // dropping this long without a pause ends the session
};

// Lines within the rate go at once; past it they wait in order and leave as
// the bucket fills again; once too many wait, further lines are dropped.
// A flood is a run of drops that ends when nothing waits any more: the first
// drop of a flood asks for one notice to the sender, and a flood lasting
// flood_limit asks for the end of the session. No clock of its own: every
// call is given the time, so tests can run it on any clock.
class InputPacer {
public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict {
        Now,       // the line goes now: the caller handles it
        Held,      // the pacer keeps it; next() hands it back later
        Dropped,   // gone, within a flood already told of
        Notice,    // gone, the first of a flood: tell the sender once
        Flooding,  // gone, and the flood has lasted flood_limit: end the session
    };

    explicit InputPacer(InputRateSettings settings, Clock::time_point now = Clock::now());

    // A line arrives. With Now the line is left in `line`; with Held it is
    // moved out; otherwise it is dropped.
    Verdict offer(std::string& line, Clock::time_point now);
    // The oldest waiting line, when its turn has come.
    std::optional<std::string> next(Clock::time_point now);
    // When the oldest waiting line's turn comes; nothing when none waits.
    std::optional<Clock::time_point> due() const;
    std::size_t waiting() const { return held_.size(); }
    // No limit from now on (an operator logged on); waiting lines stay in order.
    void lift() { lifted_ = true; }
    bool limited() const { return !lifted_ && settings_.lines_per_second != 0; }

private:
    void refill(Clock::time_point now);

    InputRateSettings settings_;
    double tokens_;
    Clock::time_point filled_;
    // At most `held` lines, taken from the front: a vector allocates nothing
    // until a line waits (a deque would hold a block for every session).
    std::vector<std::string> held_;
    std::optional<Clock::time_point> flood_since_;
    bool lifted_ = false;
};

}  // namespace wg::live
