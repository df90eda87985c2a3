// A standby core's view of a room: the log read from its start and then
// followed as it grows, and the lease tried every second; the room is the
// standby's once the active core has let its lease lapse. An entry that is
// no journal entry, or out of the log's order, is never handed on. On the
// host's loop's thread alone, as its clients are.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/bus/core_link.h"
#include "wgserver/bus/redis_client.h"
#include "wgserver/bus/room_log.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::bus {

class Follower {
public:
    struct Events {
        std::function<void(const std::string& line)> console;
        // Entries in the log's order, each once.
        std::function<void(std::vector<LogEntry> entries)> entries;
        // The lease is this standby's: the caller writes the fence
        // (CoreLink::take with the lease), then calls finish().
        std::function<void()> lease_won;
        // An entry the log cannot hold (`why` names it), after the entries
        // before it were handed on: the following has stopped and the lease
        // is not tried again.
        std::function<void(const std::string& why)> refused;
    };
    // `reader` carries the blocking reads, `control` the lease; both started by the caller.
    Follower(boost::asio::io_context& io, std::shared_ptr<RedisClient> reader, std::shared_ptr<RedisClient> control,
             std::string_view room, std::string lease_id, Events events);
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    void start();
    void stop();
    // A check of an entry's meaning the caller makes found it wrong: as a
    // refused entry, the following stops.
    void refuse(const std::string& why);
    // Hands on what the old core appended up to the fence (while the blocked
    // read was under way or before the fence was written), then `done`.
    void finish(std::function<void()> done);
    // The last entry handed on.
    StreamId last() const {
        WG_ON_THREAD(loop_thread_);
        return last_;
    }
    // How long XREAD blocks, and how many entries one read takes at most.
    static constexpr int BLOCK_MS = 1000, BATCH = 1000;

private:
    void read();
    void try_lease();
    bool take(const Reply& reply);

    std::shared_ptr<RedisClient> reader_, control_;
    RoomKeys keys_;
    std::string lease_id_;
    Events events_;
    boost::asio::steady_timer lease_timer_, read_timer_;
    StreamId last_{0, 0};
    bool won_ = false, stopped_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    [[no_unique_address]] live::SequenceChecker loop_thread_;
};

}  // namespace wg::bus
