// The active core's hold on a room: its lease (taken, renewed every second,
// and watched for another core's), its term, and every committed journal
// entry appended to the room's log in order under `<term>-<seq>`. An append
// refused for its id means a core of a later term has taken the room: this
// one is fenced. On the host's loop's thread alone, as its client is.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/bus/redis_client.h"
#include "wgserver/bus/room_log.h"
#include "wgserver/journal/entry.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::bus {

inline constexpr int LEASE_MS = 3000;  // a core silent this long has lost the room
inline constexpr int RENEW_MS = 1000;  // how often the active core renews its lease

class CoreLink {
public:
    struct Events {
        std::function<void(const std::string& line)> console;
        // Another core holds the room now; this one must take no more calls.
        std::function<void(const std::string& why)> fenced;
        // Redis holds the first `count` entries published (see published()).
        std::function<void(uint64_t count)> confirmed;
        // Redis refuses the appends (`why`: its reason), or takes them again
        // (false): refused ones are tried again every second, in order.
        std::function<void(bool refused, const std::string& why)> refusal;
    };
    // `client` is the one connection appends go through (started by the caller).
    CoreLink(boost::asio::io_context& io, std::shared_ptr<RedisClient> client, std::string_view room,
             std::string lease_id, Events events);
    ~CoreLink();
    CoreLink(const CoreLink&) = delete;
    CoreLink& operator=(const CoreLink&) = delete;

    // Takes the room as its core: the lease (unless `have_lease`: a standby
    // won it already), the next term, and with a takeover the entry
    // `<term>-0` that fences the core before. `done(false, why)` when the
    // lease is another's, or Redis refuses.
    void take(bool have_lease, std::function<void(bool ok, const std::string& why)> done);
    uint64_t term() const {
        WG_ON_THREAD(loop_thread_);
        return term_;
    }

    // Appended after those before it; waits while Redis is away.
    void publish(const journal::Entry& entry);
    // Entries published so far, and of those the ones Redis holds.
    uint64_t published() const {
        WG_ON_THREAD(loop_thread_);
        return published_;
    }
    uint64_t confirmed() const {
        WG_ON_THREAD(loop_thread_);
        return confirmed_;
    }
    // Entries not yet confirmed by Redis.
    std::size_t unconfirmed() const {
        WG_ON_THREAD(loop_thread_);
        return unconfirmed_.size() + queued_.size();
    }
    void stop();
    // The owner hands on its connection's state changes: appends a lost
    // connection left unanswered are settled when it is back.
    void connection_changed(bool up);
    // Redis answers appends with a refusal (out of memory, read-only, no
    // permission, a failed save): the room cannot go on until one lands.
    bool refused() const {
        WG_ON_THREAD(loop_thread_);
        return !refusal_.empty();
    }
    const std::string& refusal() const {
        WG_ON_THREAD(loop_thread_);
        return refusal_;
    }
    // How long a refused append waits before it is tried again.
    static constexpr std::chrono::seconds RETRY{1};

private:
    struct Item {
        StreamId id;
        journal::Entry entry;
    };
    void renew();
    void send_queued();
    void resync();
    void fence(const std::string& why);
    void settled(std::size_t count);
    void refused_by_redis(const std::string& why);
    void retry_later();

    std::shared_ptr<RedisClient> client_;
    RoomKeys keys_;
    std::string lease_id_;
    Events events_;
    boost::asio::steady_timer renew_timer_, retry_timer_;
    uint64_t term_ = 0, next_seq_ = 1, published_ = 0, confirmed_ = 0;
    bool active_ = false, fenced_ = false, resyncing_ = false, lost_ = false;
    bool fence_written_ = false;    // this term began with a takeover's fence at 0
    std::string refusal_;           // Redis's reason while it refuses appends
    bool renewal_refused_ = false;  // said once until a renewal goes through
    std::deque<Item> queued_;       // not sent
    std::deque<Item> unconfirmed_;  // sent, reply not yet in
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    [[no_unique_address]] live::SequenceChecker loop_thread_;
};

}  // namespace wg::bus
