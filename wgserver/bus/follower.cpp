// A standby core's view of a room: the log followed, the lease tried.
#include "wgserver/bus/follower.h"

namespace wg::bus {

// Two chains of callbacks run side by side: read() asks for the entries after last_ and, once
// take() has handed them on, asks again, while try_lease() waits on a timer and then tries to set
// the lease key. Winning the lease sets won_ and ends the reading; the owner then calls finish(),
// which sends the rest of the log through the same take(). refuse() ends both chains. A callback
// keeps a weak reference to alive_, which stop() sets to false, and returns without acting once
// that is false or gone.
Follower::Follower(boost::asio::io_context& io, std::shared_ptr<RedisClient> reader,
                   std::shared_ptr<RedisClient> control, std::string_view room, std::string lease_id, Events events)
    : reader_(std::move(reader)),
      control_(std::move(control)),
      keys_(room),
      lease_id_(std::move(lease_id)),
      events_(std::move(events)),
      lease_timer_(io),
      read_timer_(io) {}

Follower::~Follower() { stop(); }

void Follower::stop() {
    WG_ON_THREAD(loop_thread_);
    *alive_ = false;
    lease_timer_.cancel();
    read_timer_.cancel();
}

void Follower::start() {
    WG_ON_THREAD(loop_thread_);
    read();
    try_lease();
}

void Follower::refuse(const std::string& why) {
    WG_ON_THREAD(loop_thread_);
    if (stopped_) return;
    // The entries after a refused one cannot be applied across the hole it
    // leaves, and a standby that took the room over from such a log would
    // carry on from a state the core never had: it stops following instead.
    stopped_ = true;
    // This sets alive_ to false, so a lease attempt under way can no longer win the room. The
    // reading client is stopped as well, which drops the blocked XREAD; the control client is left
    // running.
    stop();
    reader_->stop();
    if (events_.refused) events_.refused(why);
}

bool Follower::take(const Reply& reply) {
    WG_ON_THREAD(loop_thread_);
    std::string error;
    const std::vector<Reply>* items = log_items(reply, error);
    if (!items) {
        if (events_.console) events_.console("bus: reading " + keys_.log + ": " + error);
        return true;
    }
    std::vector<LogEntry> fresh;
    std::string refused;
    for (const Reply& item : *items) {
        std::optional<LogEntry> entry = log_entry(item, refused);
        if (entry) refused = order_error(last_, *entry);
        if (!refused.empty()) break;
        // last_ moves with each accepted entry, so the next one is checked against its direct
        // predecessor. If the third of three entries is refused, two are handed on and last_ names
        // the second.
        last_ = entry->id;
        fresh.push_back(std::move(*entry));
    }
    // The entries callback may stop or destroy this object, so the check after it goes through a
    // local weak pointer.
    std::weak_ptr<bool> alive = alive_;
    if (!fresh.empty() && events_.entries) events_.entries(std::move(fresh));
    if (alive.expired() || !*alive.lock()) return false;
    if (!refused.empty()) refuse(refused);
    // False keeps read() from asking again and finish() from calling `done`.
    return !stopped_;
}

void Follower::read() {
    WG_ON_THREAD(loop_thread_);
    if (won_ || stopped_) return;
    std::weak_ptr<bool> alive = alive_;
    // XREAD gives the entries after the id named. last_ starts at 0-0, so the first reads walk the
    // log from its start, at most BATCH entries each.
    reader_->command({"XREAD", "COUNT", std::to_string(BATCH), "BLOCK", std::to_string(BLOCK_MS), "STREAMS", keys_.log,
                      last_.text()},
                     [this, alive](const Reply& reply) {
                         WG_ON_THREAD(loop_thread_);
                         if (alive.expired() || !*alive.lock() || won_) return;
                         if (!reply.is_error()) {
                             if (take(reply)) read();
                             return;
                         }
                         // A lost connection's read waits for the next one; a refusal is tried again in a second.
                         if (reply.str.rfind("connection lost", 0) == 0) return read();
                         if (events_.console) events_.console("bus: reading " + keys_.log + ": " + reply.str);
                         read_timer_.expires_after(std::chrono::seconds(1));
                         read_timer_.async_wait([this, alive](const boost::system::error_code& ec) {
                             WG_ON_THREAD(loop_thread_);
                             if (!ec && !alive.expired() && *alive.lock()) read();
                         });
                     });
}

void Follower::try_lease() {
    WG_ON_THREAD(loop_thread_);
    // The next attempt is armed only after the last one was answered, so two are not under way at
    // once.
    lease_timer_.expires_after(std::chrono::milliseconds(RENEW_MS));
    std::weak_ptr<bool> alive = alive_;
    lease_timer_.async_wait([this, alive](const boost::system::error_code& ec) {
        WG_ON_THREAD(loop_thread_);
        if (ec || alive.expired() || !*alive.lock()) return;
        control_->command({"SET", keys_.lease, lease_id_, "NX", "PX", std::to_string(LEASE_MS)},
                          [this, alive](const Reply& reply) {
                              WG_ON_THREAD(loop_thread_);
                              if (alive.expired() || !*alive.lock()) return;
                              // NX sets the key only if it does not exist. A status reply is the
                              // success; nil (the lease is still held) and an error both lead to
                              // another try.
                              if (reply.type != Reply::Type::Status) return try_lease();
                              won_ = true;
                              reader_->stop();
                              if (events_.lease_won) events_.lease_won();
                          });
    });
}

void Follower::finish(std::function<void()> done) {
    WG_ON_THREAD(loop_thread_);
    std::weak_ptr<bool> alive = alive_;
    // The "(" leaves out last_ itself, so the entry handed on last does not come twice.
    control_->command({"XRANGE", keys_.log, "(" + last_.text(), "+"}, [this, alive, done](const Reply& reply) {
        WG_ON_THREAD(loop_thread_);
        if (alive.expired() || !*alive.lock()) return;
        if (reply.is_error()) return finish(done);
        if (take(reply)) done();
    });
}

}  // namespace wg::bus
