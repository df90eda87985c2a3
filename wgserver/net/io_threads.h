// Threads that carry connections' input and output, each with an event loop of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace wg::live {

class IoThreads {
public:
    explicit IoThreads(std::size_t count);
    ~IoThreads();
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    std::size_t size() const { return loops_.size(); }
    boost::asio::io_context& context(std::size_t index) { return loops_[index]->io; }
    // Lets every loop finish what it has to do, then joins the threads. A
    // connection still open keeps its loop running: close them first.
    void stop_and_join();

private:
    struct Loop {
        boost::asio::io_context io{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
        std::thread thread;
    };
    std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace wg::live
