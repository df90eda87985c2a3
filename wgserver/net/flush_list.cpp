// The connections with output to send at the end of this pass of an event loop.
#include "wgserver/net/flush_list.h"

#include <boost/asio/post.hpp>

#include "wgserver/net/connection.h"

namespace wg::live {

boost::asio::execution_context::id FlushList::id;

FlushList::FlushList(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), io_(static_cast<boost::asio::io_context&>(context)) {}

void FlushList::add(std::shared_ptr<Connection> connection) {
    WG_ON_THREAD(loop_thread_);
    due_.push_back(std::move(connection));
    if (posted_) return;
    posted_ = true;
    boost::asio::post(io_, [this] { run(); });
}

void FlushList::run() {
    WG_ON_THREAD(loop_thread_);
    posted_ = false;
    // Swapped out first: a flush that fails closes its connection, and what
    // that queues for others lands in the next run.
    running_.swap(due_);
    for (const auto& connection : running_) connection->flush_due();
    running_.clear();
    if (running_.capacity() > 4096) running_.shrink_to_fit();
}

void FlushList::shutdown() {
    due_.clear();
    running_.clear();
}

}  // namespace wg::live
