// A standby's following against bad input: each entry must come in the log's
// order, and one that is no journal entry or out of order stops the following
// there, before anything after it is handed on and before the lease is tried.
#include "wgserver/bus/follower.h"

#include <gtest/gtest.h>

#include "tests/unit/bus/redis_server.h"

namespace wg::bus {
namespace {

using test::run_until;

// The order rules are checked twice: first by calling order_error on pairs of ids, then by letting
// real followers read rooms whose logs hold one bad entry each. This helper builds the smallest
// entry that counts as a journal entry, with a number n and a kind k, so in the first test only
// the id and the kind decide the result. In the second, each follower reports through its events
// what it handed on, why it stopped and whether it won the lease.
LogEntry entry_at(StreamId id, std::string_view kind) {
    LogEntry item{id, {}};
    item.entry.add_number("n", 1);
    item.entry.add("k", kind);
    return item;
}

TEST(RoomLogOrder, EachEntryFollowsTheOneBefore) {
    struct Row {
        // An id is the term and the entry's place in that term; 0-0 as the last one means nothing
        // has been read yet.
        StreamId last, next;
        const char* kind;
        const char* error;  // empty: in order
    };
    // After 1-3 the log may go on with 1-4, or with a higher term at its place 0 or 1. Place 0 is
    // kept for the kind "takeover", and that kind may stand nowhere else, so both mismatches have
    // a row.
    const Row rows[] = {
        {{0, 0}, {1, 1}, "open", ""},
        {{0, 0}, {3, 0}, "takeover", ""},  // a standby that took an empty room over
        {{1, 3}, {1, 4}, "type", ""},
        {{1, 3}, {2, 0}, "takeover", ""},
        {{2, 0}, {2, 1}, "type", ""},
        {{1, 3}, {4, 1}, "open", ""},  // terms 2 and 3 were taken and wrote nothing
        {{0, 0}, {1, 2}, "open", "entry 1-2: the log's first entry is TERM-0 or TERM-1"},
        {{0, 0}, {0, 1}, "open", "entry 0-1: term 0 is no core's"},
        {{1, 3}, {1, 5}, "type", "entry 1-5: a gap after 1-3 (1-4 is missing)"},
        {{1, 3}, {1, 3}, "type", "entry 1-3: a repeat after 1-3"},
        {{1, 3}, {1, 2}, "type", "entry 1-2: out of order after 1-3"},
        {{2, 3}, {1, 9}, "type", "entry 1-9: its term goes back after 2-3"},
        {{1, 3}, {2, 2}, "type", "entry 2-2: a new term's first entry is TERM-0 or TERM-1"},
        {{1, 3}, {2, 0}, "type", "entry 2-0: a term's entry 0 is a takeover's fence, this is \"type\""},
        {{1, 3}, {1, 4}, "takeover", "entry 1-4: a takeover's fence out of its place"},
    };
    for (const Row& row : rows) {
        const std::string error = order_error(row.last, entry_at(row.next, row.kind));
        const std::string what = row.last.text() + " then " + row.next.text() + " " + row.kind;
        if (row.error[0] == '\0')
            EXPECT_EQ(error, "") << what;
        else
            EXPECT_EQ(error.find(row.error), 0u) << what << ": " << error;
    }
}

TEST(Follower, ABadEntryStopsTheFollowingThereAndTheLeaseIsNotTried) {
    WG_NEED_REDIS();
    test::RedisServer server;
    boost::asio::io_context io;
    struct Row {
        std::vector<std::string> bad;  // XADD's id and fields, after the good 1-1 and 1-2
        const char* refused;
    };
    // Redis itself refuses an XADD whose id is not above the stream's last one, so repeats and
    // steps back cannot be set up here and are covered by the table of the test above.
    const Row rows[] = {
        {{"1-3", "k", "type"}, "entry 1-3: no journal entry (its number n is missing or no number)"},
        {{"1-3", "n", "x3", "k", "type"}, "entry 1-3: no journal entry (its number n is missing or no number)"},
        {{"1-3", "n", "3"}, "entry 1-3: no journal entry (its kind k is missing)"},
        {{"1-4", "n", "3", "k", "type"}, "entry 1-4: a gap after 1-2 (1-3 is missing)"},
        {{"2-5", "n", "3", "k", "type"}, "entry 2-5: a new term's first entry is TERM-0 or TERM-1"},
        {{"2-0", "n", "3", "k", "type"}, "entry 2-0: a term's entry 0 is a takeover's fence"},
        {{"1-3", "n", "0", "k", "takeover"}, "entry 1-3: a takeover's fence out of its place"},
    };
    struct Run {
        std::shared_ptr<RedisClient> reader, control;
        std::unique_ptr<Follower> follower;
        std::vector<LogEntry> seen;
        std::string refused;
        bool won = false;
    };
    auto admin = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    admin->start();
    // Sized once and not changed afterwards, because the followers' callbacks keep references to
    // their elements.
    std::vector<Run> runs(std::size(rows));
    std::size_t replies = 0, sent = 0;
    // The commands are only queued here. One connection sends them all, so each log receives its
    // entries in the order of the calls, and the two counters tell when all are answered.
    auto xadd = [&](const std::string& room, std::vector<std::string> id_and_fields) {
        std::vector<std::string> args{"XADD", RoomKeys(room).log};
        args.insert(args.end(), id_and_fields.begin(), id_and_fields.end());
        ++sent;
        admin->command(std::move(args), [&](const Reply& r) {
            EXPECT_FALSE(r.is_error()) << r.str;
            ++replies;
        });
    };
    // Every row has a room of its own, from "bad0" on, so the followers do not touch each other's
    // log or lease.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string room = "bad" + std::to_string(i);
        xadd(room, {"1-1", "n", "1", "k", "open"});
        xadd(room, {"1-2", "n", "2", "k", "type"});
        xadd(room, rows[i].bad);
        // In order after anything: never handed on once the following has stopped.
        xadd(room, {"9-1", "n", "4", "k", "type"});
    }
    // All logs are complete before a follower starts, so 9-1 is already there to be read when the
    // bad entry is met.
    ASSERT_TRUE(run_until(io, [&] { return replies == sent; }));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run& run = runs[i];
        run.reader = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
        run.control = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
        // No core holds these rooms' leases: a standby still following would win one within a second.
        run.follower =
            std::make_unique<Follower>(io, run.reader, run.control, "bad" + std::to_string(i), "standby",
                                       Follower::Events{{},
                                                        [&run](std::vector<LogEntry> entries) {
                                                            for (LogEntry& e : entries)
                                                                run.seen.push_back(std::move(e));
                                                        },
                                                        [&run] { run.won = true; },
                                                        [&run](const std::string& why) { run.refused = why; }});
        run.reader->start();
        run.control->start();
        run.follower->start();
    }
    ASSERT_TRUE(run_until(io, [&] {
        for (const Run& run : runs)
            if (run.refused.empty()) return false;
        return true;
    }));
    // A stopped io_context returns from its run functions at once until it is restarted, and then
    // the wait below would prove nothing.
    io.restart();
    // Time for a follower that had not really stopped to try for the free lease, or to hand on
    // 9-1.
    io.run_for(std::chrono::milliseconds(RENEW_MS + 500));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        EXPECT_EQ(run.refused.find(rows[i].refused), 0u) << run.refused;
        // Exactly 1-1 and 1-2 were handed on: a third would be the bad entry or the one after it.
        // It is an ASSERT because back() on the next line needs an element.
        ASSERT_EQ(run.seen.size(), 2u) << rows[i].refused;
        EXPECT_EQ(run.seen.back().id, (StreamId{1, 2}));
        EXPECT_FALSE(run.won) << "took the room over from a log it refused: " << rows[i].refused;
        // The position stays at the last good entry and does not move to the refused one.
        EXPECT_EQ(run.follower->last(), (StreamId{1, 2}));
    }
}

}  // namespace
}  // namespace wg::bus
