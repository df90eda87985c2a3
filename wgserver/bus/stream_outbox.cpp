// One writer's numbered appends to a stream, sent again after a lost connection when they did not land.
#include "wgserver/bus/stream_outbox.h"

#include <algorithm>

namespace wg::bus {

namespace {

// How often a lost connection is looked at until it is back.
constexpr auto RETRY_EVERY = std::chrono::milliseconds(250);

}  // namespace

StreamOutbox::StreamOutbox(boost::asio::io_context& io, std::shared_ptr<RedisClient> client, std::string key, Own own,
                           std::function<void(const std::string&)> console)
    : client_(std::move(client)),
      key_(std::move(key)),
      own_(std::move(own)),
      console_(std::move(console)),
      timer_(io) {}

StreamOutbox::~StreamOutbox() {
    *alive_ = false;
    timer_.cancel();
}

void StreamOutbox::send(uint64_t number, std::vector<std::string> xadd) {
    queued_.push_back(Item{number, std::move(xadd)});
    send_queued();
}

void StreamOutbox::send_queued() {
    if (lost_ || resyncing_) return;
    if (!client_->connected()) {
        // Held here, not in the client: when it is back, what landed is settled first.
        lost_ = true;
        return wait_and_resync();
    }
    while (!queued_.empty()) {
        unconfirmed_.push_back(std::move(queued_.front()));
        queued_.pop_front();
        const Item& item = unconfirmed_.back();
        client_->command(item.xadd, [this, alive = alive_, number = item.number, round = round_](const Reply& reply) {
            if (*alive) answered(number, round, reply);
        });
    }
}

void StreamOutbox::answered(uint64_t number, unsigned round, const Reply& reply) {
    if (round != round_ || lost_) return;
    if (reply.type == Reply::Type::String) {
        landed_id_ = reply.str;
        if (!unconfirmed_.empty() && unconfirmed_.front().number == number) unconfirmed_.pop_front();
        return;
    }
    // Whether it landed is unknown (the connection went), or Redis refused it
    // (out of memory, read-only): settled by reading the stream once it can be.
    lost_ = true;
    if (reply.str.rfind("connection lost", 0) != 0 && console_)
        console_("bus: " + key_ + " refused entry " + std::to_string(number) + ": " + reply.describe() +
                 "; trying again");
    wait_and_resync();
}

void StreamOutbox::wait_and_resync() {
    timer_.expires_after(RETRY_EVERY);
    timer_.async_wait([this, alive = alive_](const boost::system::error_code& ec) {
        if (ec || !*alive) return;
        if (!client_->connected()) return wait_and_resync();
        ++round_;
        resyncing_ = true;
        lost_ = false;
        scan(landed_id_, 0);
    });
}

void StreamOutbox::scan(std::string after, uint64_t landed) {
    if (unconfirmed_.empty()) return resent(0);
    std::string start = after == "-" ? after : "(" + after;
    client_->command(
        {"XRANGE", key_, std::move(start), "+", "COUNT", std::to_string(SCAN_COUNT)},
        [this, alive = alive_, landed, round = round_](const Reply& reply) mutable {
            if (!*alive || round != round_) return;
            if (reply.type != Reply::Type::Array) {
                resyncing_ = false;
                lost_ = true;
                return wait_and_resync();
            }
            std::string last;
            for (const Reply& entry : reply.elements) {
                if (entry.type != Reply::Type::Array || entry.elements.size() != 2 ||
                    entry.elements[0].type != Reply::Type::String)
                    continue;
                last = entry.elements[0].str;
                std::optional<uint64_t> number = own_(entry.elements[1]);
                if (number && *number >= unconfirmed_.front().number && *number <= unconfirmed_.back().number)
                    landed = std::max(landed, *number);
            }
            // Whatever is appended from now on comes after what is there now.
            if (!last.empty()) landed_id_ = last;
            if (reply.elements.size() == SCAN_COUNT) return scan(last, landed);
            resent(landed);
        });
}

void StreamOutbox::resent(uint64_t landed) {
    // One landed after another that did not (Redis refused that one) leaves that one lost: sent
    // again after it, it would be out of order.
    std::size_t dropped = 0, again = 0;
    while (!unconfirmed_.empty() && unconfirmed_.front().number <= landed) {
        unconfirmed_.pop_front();
        ++dropped;
    }
    for (auto it = unconfirmed_.rbegin(); it != unconfirmed_.rend(); ++it, ++again) queued_.push_front(std::move(*it));
    unconfirmed_.clear();
    if ((dropped || again) && console_)
        console_("bus: " + key_ + ": of the entries left unanswered, " + std::to_string(dropped) + " had landed; " +
                 std::to_string(again) + " sent again");
    resyncing_ = false;
    send_queued();
}

}  // namespace wg::bus
