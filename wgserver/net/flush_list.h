// The connections with output to send at the end of this pass of an event loop.
#pragma once

#include <memory>
#include <vector>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

#include "wgserver/text/sequence_checker.h"

namespace wg::live {

class Connection;

// One per event loop (an Asio service of its io_context): a broadcast to N
// members queues N texts and marks N connections here, and one posted
// handler sends for them all, instead of one handler per connection.
class FlushList final : public boost::asio::execution_context::service {
public:
    using key_type = FlushList;
    static boost::asio::execution_context::id id;

    explicit FlushList(boost::asio::execution_context& context);

    // Called from the loop's own thread; `connection` flushes once, later in this pass.
    void add(std::shared_ptr<Connection> connection);

private:
    void shutdown() override;
    void run();

    boost::asio::io_context& io_;
    std::vector<std::shared_ptr<Connection>> due_;
    std::vector<std::shared_ptr<Connection>> running_;
    bool posted_ = false;
    [[no_unique_address]] SequenceChecker loop_thread_;
};

}  // namespace wg::live
