// Threads that carry connections' input and output, each with an event loop of its own.
#include "wgserver/net/io_threads.h"

#include <pthread.h>
#include <signal.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace wg::live {

IoThreads::IoThreads(std::size_t count) {
    // Signals (SIGINT, SIGTERM) are the host thread's: the I/O threads start
    // with every signal blocked, so none lands on a thread sleeping in epoll.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (std::size_t i = 0; i < count; ++i) {
        auto loop = std::make_unique<Loop>();
        // The loop's reactor (its epoll, eventfd and timerfd descriptors) is
        // made now rather than at its first connection, so the descriptors
        // the server holds are all there from start-up.
        { boost::asio::steady_timer made_now(loop->io); }
        Loop* raw = loop.get();
        loop->thread = std::thread([raw] { raw->io.run(); });
        loops_.push_back(std::move(loop));
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

IoThreads::~IoThreads() { stop_and_join(); }

void IoThreads::stop_and_join() {
    // What each loop has queued runs first (posts run in order); then it
    // stops, and what still waits (a timer of a connection left open) is
    // destroyed with the loop.
    for (auto& loop : loops_) {
        loop->work.reset();
        boost::asio::post(loop->io, [io = &loop->io] { io->stop(); });
    }
    for (auto& loop : loops_)
        if (loop->thread.joinable()) loop->thread.join();
}

}  // namespace wg::live
