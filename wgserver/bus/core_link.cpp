// The active core's hold on a room: lease, term, and the log appended in order.
#include "wgserver/bus/core_link.h"

namespace wg::bus {

// Holds a room for one core and appends its entries to the room's log in order. take() wins the
// lease, draws a term and only then opens the gate for sending; entries published earlier wait in
// `queued_`. send_queued() moves each into `unconfirmed_` under its id until Redis replies, and a
// lost connection or a refusal sets `lost_`, which stops sending until resync() compares the log
// with what is unanswered. renew() keeps the lease meanwhile. Once fenced, nothing more is
// appended. Replies and timers share this state on one thread, and each checks `alive` before
// acting.
CoreLink::CoreLink(boost::asio::io_context& io, std::shared_ptr<RedisClient> client, std::string_view room,
                   std::string lease_id, Events events)
    : client_(std::move(client)),
      keys_(room),
      lease_id_(std::move(lease_id)),
      events_(std::move(events)),
      renew_timer_(io),
      retry_timer_(io) {}

CoreLink::~CoreLink() { stop(); }

// Replies may still arrive afterwards; the cleared flag makes them return, and the cancelled waits
// end with an error their handlers check.
void CoreLink::stop() {
    WG_ON_THREAD(loop_thread_);
    *alive_ = false;
    renew_timer_.cancel();
    retry_timer_.cancel();
}

void CoreLink::take(bool have_lease, std::function<void(bool, const std::string&)> done) {
    WG_ON_THREAD(loop_thread_);
    std::weak_ptr<bool> alive = alive_;
    // Runs once the lease is held, so that only the core that has the room draws a new term.
    auto with_term = [this, alive, done, have_lease] {
        client_->command({"INCR", keys_.term}, [this, alive, done, have_lease](const Reply& reply) {
            WG_ON_THREAD(loop_thread_);
            if (alive.expired() || !*alive.lock()) return;
            // INCR on a missing key gives 1, so a real term is at least 1 and 0 stays free to mark
            // an item without an id.
            if (reply.type != Reply::Type::Integer || reply.integer <= 0)
                return done(false, "INCR " + keys_.term + ": " + reply.describe());
            term_ = static_cast<uint64_t>(reply.integer);
            // `active_` comes before send_queued(), which returns at once without it; `done` comes
            // last, after the waiting entries have had their turn.
            auto ready = [this, done] {
                active_ = true;
                renew();
                send_queued();
                done(true, {});
            };
            if (!have_lease) return ready();
            journal::Entry takeover;
            takeover.add_number("n", 0);
            takeover.add("k", TAKEOVER_KIND);
            takeover.add("by", lease_id_);
            // Number 0 lies below the first entry's 1, so in term 5 the takeover is 5-0 and the
            // entries follow as 5-1, 5-2. The link is not active until Redis has accepted it.
            client_->command(
                xadd_command(keys_, StreamId{term_, 0}, takeover), [this, alive, done, ready](const Reply& added) {
                    WG_ON_THREAD(loop_thread_);
                    if (alive.expired() || !*alive.lock()) return;
                    if (added.is_error())
                        return done(false, "XADD " + keys_.log + " " + std::to_string(term_) + "-0: " + added.str);
                    fence_written_ = true;
                    ready();
                });
        });
    };
    if (have_lease) return with_term();
    // NX lets one core win, and PX in the same command means the lease cannot be left behind
    // without an expiry.
    client_->command({"SET", keys_.lease, lease_id_, "NX", "PX", std::to_string(LEASE_MS)},
                     [this, alive, done, with_term](const Reply& reply) {
                         WG_ON_THREAD(loop_thread_);
                         if (alive.expired() || !*alive.lock()) return;
                         if (reply.is_error()) return done(false, "SET " + keys_.lease + ": " + reply.str);
                         if (reply.is_nil()) {
                             client_->command({"GET", keys_.lease}, [alive, done, this](const Reply& holder) {
                                 if (alive.expired() || !*alive.lock()) return;
                                 done(false, "another core holds the room's lease " + keys_.lease + " (\"" +
                                                 holder.describe() + "\"); it lapses " +
                                                 std::to_string(LEASE_MS / 1000) + " s after that core stops");
                             });
                             return;
                         }
                         with_term();
                     });
}

void CoreLink::renew() {
    WG_ON_THREAD(loop_thread_);
    // Each round arms the next one from its last reply, so one round ends before the next begins.
    renew_timer_.expires_after(std::chrono::milliseconds(RENEW_MS));
    std::weak_ptr<bool> alive = alive_;
    renew_timer_.async_wait([this, alive](const boost::system::error_code& ec) {
        WG_ON_THREAD(loop_thread_);
        if (ec || alive.expired() || !*alive.lock() || fenced_) return;
        // Renewed only while it is still this core's: after a lapse another may hold it.
        client_->command({"GET", keys_.lease}, [this, alive](const Reply& holder) {
            WG_ON_THREAD(loop_thread_);
            if (alive.expired() || !*alive.lock() || fenced_) return;
            if (holder.is_error()) return renew();  // Redis away: tried again on the next round
            if (holder.type == Reply::Type::String && holder.str != lease_id_)
                return fence("the room's lease is held by \"" + holder.str + "\"");
            // Lapsed (nil: Redis was away for longer than the lease) and nobody took it: taken again.
            const bool lapsed = holder.is_nil();
            // NX after a lapse, so that a core which got in first is not overwritten; XX
            // otherwise, so that a key which has just vanished is not created unnoticed.
            std::vector<std::string> set{
                "SET", keys_.lease, lease_id_, lapsed ? "NX" : "XX", "PX", std::to_string(LEASE_MS)};
            client_->command(std::move(set), [this, alive, lapsed](const Reply& reply) {
                WG_ON_THREAD(loop_thread_);
                if (alive.expired() || !*alive.lock() || fenced_) return;
                // XX finds no key when the lease lapsed between the GET and the SET (renewals
                // refused for longer than the lease): the next round takes it again if nobody has.
                if (reply.is_nil() && !lapsed) return renew();
                if (reply.is_nil()) return fence("the room's lease lapsed and another core took it");
                // A lost connection is no refusal: it is passed over in silence and resets the
                // flag, so a refusal after it is reported again.
                const bool refused = reply.is_error() && reply.str.rfind("connection lost", 0) != 0;
                if (refused && !renewal_refused_ && events_.console)
                    events_.console("bus: Redis refused the renewal of " + keys_.lease + ": " + reply.str +
                                    "; tried again every second");
                renewal_refused_ = refused;
                renew();
            });
        });
    });
}

// The id stays 0-0 until the entry is first sent, since the term may not be known yet. After a
// fence the entry is dropped and not counted.
void CoreLink::publish(const journal::Entry& entry) {
    WG_ON_THREAD(loop_thread_);
    if (fenced_) return;
    queued_.push_back(Item{StreamId{0, 0}, entry});
    ++published_;
    send_queued();
}

void CoreLink::send_queued() {
    WG_ON_THREAD(loop_thread_);
    if (!active_ || fenced_ || resyncing_ || lost_ || !client_->connected()) return;
    std::weak_ptr<bool> alive = alive_;
    while (!queued_.empty()) {
        Item item = std::move(queued_.front());
        queued_.pop_front();
        // An item that comes back from resync() keeps its first id, so the log can show whether it
        // has landed.
        if (item.id.term == 0) item.id = StreamId{term_, next_seq_++};
        // Recorded before the command goes out, so the oldest unanswered entry is at the front
        // when replies come in sending order.
        unconfirmed_.push_back(item);
        // Each after the one before it in the term (the first after the fence, when there is one).
        const bool first = item.id.seq == 1 && !fence_written_;
        std::vector<std::string> append =
            first ? xadd_command(keys_, item.id, item.entry)
                  : append_after_command(keys_, StreamId{term_, item.id.seq - 1}, item.id, item.entry);
        client_->command(std::move(append), [this, alive, id = item.id](const Reply& reply) {
            WG_ON_THREAD(loop_thread_);
            if (alive.expired() || !*alive.lock() || fenced_) return;
            // Tested first: this refusal is final, while the errors below lead to a resend.
            if (is_fenced_error(reply))
                return fence("the append of " + id.text() + " was refused: a later core's entries are in " + keys_.log);
            if (reply.is_error() && reply.str.rfind("connection lost", 0) == 0) {
                // Whether it landed is unknown: asked when the connection is back.
                lost_ = true;
                return;
            }
            if (reply.is_error()) {
                // Redis refuses writes (out of memory, read-only, no permission):
                // the entry and those after it are sent again in a second, in order.
                if (!lost_) {
                    // Entries sent behind the refused one get replies too; with `lost_` set they
                    // start no second timer.
                    lost_ = true;
                    refused_by_redis("Redis at " + client_->address().text() + " refused entry " + id.text() + " of " +
                                     keys_.log + ": " + reply.str);
                    retry_later();
                }
                return;
            }
            if (!refusal_.empty()) {
                refusal_.clear();
                if (events_.refusal) events_.refusal(false, {});
            }
            // While `lost_` is set even a success stays in `unconfirmed_`: resync() finds it in
            // the log and counts it then, so it is counted once.
            if (!lost_ && !unconfirmed_.empty() && unconfirmed_.front().id == id) {
                unconfirmed_.pop_front();
                settled(1);
            }
        });
    }
}

void CoreLink::connection_changed(bool up) {
    WG_ON_THREAD(loop_thread_);
    if (!up) return;
    if (lost_)
        resync();
    else
        send_queued();
}

void CoreLink::resync() {
    WG_ON_THREAD(loop_thread_);
    // The appends the lost connection left unanswered: those Redis has are
    // dropped, the rest sent again, in order, ahead of anything newer.
    lost_ = false;
    if (unconfirmed_.empty()) return send_queued();
    resyncing_ = true;
    std::weak_ptr<bool> alive = alive_;
    client_->command({"XRANGE", keys_.log, unconfirmed_.front().id.text(), "+"}, [this, alive](const Reply& reply) {
        WG_ON_THREAD(loop_thread_);
        if (alive.expired() || !*alive.lock() || fenced_) return;
        std::string error;
        std::vector<std::string> refused;
        std::optional<std::vector<LogEntry>> there = log_entries(reply, error, refused);
        if (!there) {
            lost_ = true;
            resyncing_ = false;
            // A lost connection asks again when it is back; a refused read in a second.
            if (error.rfind("connection lost", 0) != 0) {
                refused_by_redis("Redis at " + client_->address().text() + " refused a read of " + keys_.log + ": " +
                                 error);
                retry_later();
            }
            return;
        }
        std::deque<Item> again;
        std::size_t landed_count = 0;
        // With 5-2, 5-3 and 5-4 unanswered and only 5-2 in the log, one is settled and 5-3 and 5-4
        // go back to the queue.
        for (Item& item : unconfirmed_) {
            bool landed = false;
            for (const LogEntry& e : *there) landed = landed || e.id == item.id;
            if (landed)
                ++landed_count;
            else
                again.push_back(std::move(item));
        }
        unconfirmed_.clear();
        if (landed_count) settled(landed_count);
        // Walked backwards because each push goes to the front: 5-4 and then 5-3 leaves 5-3 first,
        // ahead of entries without an id.
        for (auto it = again.rbegin(); it != again.rend(); ++it) queued_.push_front(std::move(*it));
        resyncing_ = false;
        send_queued();
    });
}

// The owner hears of a refusal once; later ones only replace the text, until an append that lands
// clears it in send_queued().
void CoreLink::refused_by_redis(const std::string& why) {
    WG_ON_THREAD(loop_thread_);
    const bool first = refusal_.empty();
    refusal_ = why;
    if (first && events_.refusal) events_.refusal(true, why);
}

// Setting the expiry cancels a wait still pending, so at most one retry is due.
void CoreLink::retry_later() {
    WG_ON_THREAD(loop_thread_);
    std::weak_ptr<bool> alive = alive_;
    retry_timer_.expires_after(RETRY);
    retry_timer_.async_wait([this, alive](const boost::system::error_code& ec) {
        WG_ON_THREAD(loop_thread_);
        // Not connected: connection_changed() settles them when it is back.
        if (!ec && !alive.expired() && *alive.lock() && !fenced_ && client_->connected()) resync();
    });
}

// The event carries the running total, not `count`: after 7 confirmed, settled(2) reports 9.
void CoreLink::settled(std::size_t count) {
    WG_ON_THREAD(loop_thread_);
    confirmed_ += count;
    if (events_.confirmed) events_.confirmed(confirmed_);
}

// Final for this object: nothing clears `fenced_`, and the owner is told once.
void CoreLink::fence(const std::string& why) {
    WG_ON_THREAD(loop_thread_);
    if (fenced_) return;
    fenced_ = true;
    renew_timer_.cancel();
    if (events_.fenced) events_.fenced(why);
}

}  // namespace wg::bus
