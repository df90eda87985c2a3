// The message interface between the host thread and one I/O thread: lines in, buffers out.
#include "wgserver/live/thread_link.h"

#include <boost/asio/post.hpp>

#include "wgserver/live/connection.h"

namespace wg::live {

// Gathers messages into batches so that a burst costs one post to the other thread instead of one
// per message. Outgoing items collect in out_ until ship_out, run on host_, hands them to io_;
// incoming ones collect in in_ until ship_in does the reverse. Neither side takes a lock, so out_
// belongs to the host thread and in_ to the I/O thread. The posted handlers hold a bare this, so
// the link must outlive them.
void ThreadLink::send_text(std::shared_ptr<Connection> connection, const SharedText& text) {
    // A broadcast sends one text to member after member: they share its entry.
    if (out_.texts.empty() || out_.texts.back() != text) out_.texts.push_back(text);
    ToConnection item;
    item.kind = ToConnection::Kind::Text;
    item.connection = std::move(connection);
    // Texts are compared by pointer with the last entry only: sending A, A, B, A gives the indexes
    // 0, 0, 1, 2.
    item.index = static_cast<uint32_t>(out_.texts.size() - 1);
    queue_out(std::move(item));
}

void ThreadLink::send(ToConnection::Kind kind, std::shared_ptr<Connection> connection, bool on, std::string words,
                      TerminalMode mode) {
    ToConnection item;
    item.kind = kind;
    item.connection = std::move(connection);
    item.on = on;
    item.mode = mode;
    if (kind == ToConnection::Kind::Label || kind == ToConnection::Kind::CloseAfterOutput ||
        kind == ToConnection::Kind::Abort) {
        item.index = static_cast<uint32_t>(out_.words.size());
        out_.words.push_back(std::move(words));
    }
    queue_out(std::move(item));
}

void ThreadLink::queue_out(ToConnection item) {
    if (out_.items.empty() && out_reserve_ > 0) out_.items.reserve(out_reserve_);
    out_.items.push_back(std::move(item));
    if (out_posted_) return;
    out_posted_ = true;
    boost::asio::post(host_, [this] { ship_out(); });
}

void ThreadLink::ship_out() {
    // Cleared before the batch leaves, so that the next item posts a new shipment.
    out_posted_ = false;
    // Read before the move empties out_; the next batch reserves this much.
    out_reserve_ = out_.items.size();
    auto batch = std::make_shared<ToConnections>(std::move(out_));
    out_ = ToConnections{};
    boost::asio::post(io_, [batch] {
        for (ToConnection& item : batch->items) item.connection->apply(item, *batch);
    });
}

void ThreadLink::to_host(FromConnection message) {
    in_.push_back(std::move(message));
    if (in_posted_) return;
    in_posted_ = true;
    boost::asio::post(io_, [this] { ship_in(); });
}

void ThreadLink::ship_in() {
    in_posted_ = false;
    auto batch = std::make_shared<std::vector<FromConnection>>(std::move(in_));
    in_ = {};
    boost::asio::post(host_, [batch] {
        for (FromConnection& message : *batch) message.connection->arrived(message);
    });
}

}  // namespace wg::live
