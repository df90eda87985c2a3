// A session's typed lines through its input rate limit, on the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/net/input_pacer.h"

namespace wg::live {

// Telnet sessions and page sessions alike: each line goes to `deliver` at
// once or, past the rate, later from a timer, in the order typed; the first
// drop of a flood calls `notice`, a flood that lasts calls `flooding` (which
// ends the session). The callbacks run on the loop, never from inside a host
// call; none runs after the object is gone.
class PacedLines {
public:
    struct Handlers {
        std::function<void(std::string line)> deliver;
        std::function<void()> notice;
        std::function<void()> flooding;
    };

    PacedLines(boost::asio::io_context& io, InputRateSettings settings, Handlers handlers);
    ~PacedLines();
    PacedLines(const PacedLines&) = delete;
    PacedLines& operator=(const PacedLines&) = delete;

    void line(std::string line);
    // Operators are not limited (lines waiting still go first, in order).
    void lift();
    // The session is over: waiting lines are dropped, nothing more is delivered.
    void stop();

private:
    void arm();
    void release();

    boost::asio::io_context& io_;
    InputPacer pacer_;
    Handlers handlers_;
    // Made the first time a line has to wait: most sessions never type past the rate.
    std::unique_ptr<boost::asio::steady_timer> timer_;
    bool armed_ = false;
    bool stopped_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The notice a sender gets once per flood.
std::string input_rate_notice(const InputRateSettings& settings);

}  // namespace wg::live
