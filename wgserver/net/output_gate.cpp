// Output of the host loop held back until the steps begun before it are done.
#include "wgserver/net/output_gate.h"

namespace wg::live {

boost::asio::execution_context::id OutputGate::id;

uint64_t OutputGate::begin() {
    WG_ON_THREAD(loop_thread_);
    return ++begun_;
}

void OutputGate::done(uint64_t ticket) {
    WG_ON_THREAD(loop_thread_);
    if (ticket <= done_) return;
    done_ = ticket;
    // An action may hold another (or finish a later step): it joins the queue
    // behind those already waiting, and this loop runs it when its turn comes.
    if (running_) return;
    running_ = true;
    while (!held_.empty() && held_.front().ticket <= done_) {
        std::function<void()> action = std::move(held_.front().action);
        held_.pop_front();
        action();
    }
    running_ = false;
}

void OutputGate::hold(std::function<void()> action) {
    WG_ON_THREAD(loop_thread_);
    if (open()) {
        action();
        return;
    }
    // Behind the steps begun so far, or (while done() runs the queue) behind
    // the actions it has yet to run.
    held_.push_back(Held{begun_, std::move(action)});
}

}  // namespace wg::live
