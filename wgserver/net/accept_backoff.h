// Accepting again after a failed accept (out of descriptors and the like): a
// pause before the next try, so that a listener does not spin on an error
// that lasts, and one console line for each burst of failures.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace wg::live {

class AcceptBackoff {
public:
    static constexpr std::chrono::milliseconds PAUSE{200};

    // `what` names the listener in the console line ("telnet", "web").
    AcceptBackoff(boost::asio::io_context& io, std::string what) : timer_(io), what_(std::move(what)) {}

    // After a failed accept: says so when a burst begins, then runs `retry`
    // after the pause (not when cancelled meanwhile).
    void failed(const boost::system::error_code& error, std::function<void()> retry);
    // After an accept that worked: the burst is over.
    void succeeded() { failing_ = false; }
    void cancel() { timer_.cancel(); }

private:
    boost::asio::steady_timer timer_;
    std::string what_;
    bool failing_ = false;
};

}  // namespace wg::live
