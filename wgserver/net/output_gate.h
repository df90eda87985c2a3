// Output of the host loop held back until a step begun before it (the
// journal's sync of what the loop has written) is done.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include <boost/asio/execution_context.hpp>

#include "wgserver/text/sequence_checker.h"

namespace wg::live {

// One per event loop (an Asio service of its io_context), used from that
// loop's thread. Steps are begun and done in order; each held action waits
// for every step begun before it was held, and actions run in the order held.
class OutputGate final : public boost::asio::execution_context::service {
public:
    using key_type = OutputGate;
    static boost::asio::execution_context::id id;

    explicit OutputGate(boost::asio::execution_context& context) : boost::asio::execution_context::service(context) {}

    // A step begins that output from now on waits for; its ticket.
    uint64_t begin();
    // The step of `ticket` and every one before it are done: what waited for them runs.
    void done(uint64_t ticket);
    // Every step begun so far is done.
    void done_all() { done(begun_); }
    // `action` runs once every step begun so far is done: at once when none is outstanding.
    void hold(std::function<void()> action);
    bool open() const { return done_ == begun_ && held_.empty(); }

private:
    void shutdown() override { held_.clear(); }

    struct Held {
        uint64_t ticket;
        std::function<void()> action;
    };
    uint64_t begun_ = 0;
    uint64_t done_ = 0;
    std::deque<Held> held_;
    bool running_ = false;
    [[no_unique_address]] SequenceChecker loop_thread_;
};

}  // namespace wg::live
