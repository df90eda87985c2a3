// Entries one writer appends to a Redis stream, each with the writer's own
// rising number: sent in order over one connection, and when a connection is
// lost (or Redis refuses a write) with appends unanswered, those that landed
// are found by reading the stream from the last known to have landed, and the
// rest sent again, in order, ahead of anything newer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/bus/redis_client.h"

namespace wg::bus {

class StreamOutbox {
public:
    // `own`: the number an entry's fields carry when this writer wrote it,
    // else nothing. `console`: a line for the operator.
    using Own = std::function<std::optional<uint64_t>(const Reply& fields)>;
    StreamOutbox(boost::asio::io_context& io, std::shared_ptr<RedisClient> client, std::string key, Own own,
                 std::function<void(const std::string&)> console);
    ~StreamOutbox();
    StreamOutbox(const StreamOutbox&) = delete;
    StreamOutbox& operator=(const StreamOutbox&) = delete;

    // `xadd` appends the entry numbered `number` to the key; numbers rise from call to call.
    void send(uint64_t number, std::vector<std::string> xadd);
    // Entries not yet known to have landed.
    std::size_t pending() const { return queued_.size() + unconfirmed_.size(); }

    // Entries read back per XRANGE while looking for those that landed.
    static constexpr std::size_t SCAN_COUNT = 1000;

private:
    struct Item {
        uint64_t number;
        std::vector<std::string> xadd;
    };
    void send_queued();
    void answered(uint64_t number, unsigned round, const Reply& reply);
    void wait_and_resync();
    void scan(std::string after, uint64_t landed);
    void resent(uint64_t landed);

    std::shared_ptr<RedisClient> client_;
    const std::string key_;
    Own own_;
    std::function<void(const std::string&)> console_;
    boost::asio::steady_timer timer_;
    std::deque<Item> queued_;       // not sent
    std::deque<Item> unconfirmed_;  // sent, reply not yet in
    // The id of an entry at or after which every unconfirmed one would be; "-": the stream's start.
    std::string landed_id_ = "-";
    // Replies to appends of an earlier round (before a resync) settle nothing.
    unsigned round_ = 0;
    bool lost_ = false, resyncing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace wg::bus
