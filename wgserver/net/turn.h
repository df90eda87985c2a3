// A stretch of one handler of the host loop that makes host calls (one, or
// the many lines an I/O thread hands over at once): what every call would do
// once it returns, and that can wait for the others (the journal's sync), is
// done once, when the stretch ends.
#pragma once

#include <functional>

namespace wg::live {

class Turn {
public:
    Turn() { ++depth(); }
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // Whether a stretch is open on this thread.
    static bool open() { return depth() > 0; }
    // `action` runs when the outermost stretch ends (once, however often asked).
    static void at_end(std::function<void()> action);

private:
    static int& depth();
    static std::function<void()>& ending();
};

}  // namespace wg::live
