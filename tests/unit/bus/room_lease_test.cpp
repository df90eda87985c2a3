// The room's leadership on a real redis-server: a core takes the lease and
// appends in order, a second core is turned away, a standby follows the log
// and, once the lease lapses, takes the room and fences the old core.
#include <gtest/gtest.h>

#include <functional>

#include "tests/unit/bus/redis_server.h"
#include "wgserver/bus/core_link.h"
#include "wgserver/bus/follower.h"

namespace wg::bus {
namespace {

using test::run_until;

journal::Entry numbered(int64_t n, std::string_view kind) {
    journal::Entry entry;
    entry.add_number("n", n);
    entry.add("k", kind);
    return entry;
}

struct Core {
    std::shared_ptr<RedisClient> client;
    std::unique_ptr<CoreLink> link;
    std::string fenced;
    std::optional<bool> taken;
    std::string why;
    std::vector<std::string> refusals;  // each refusal's reason; "" when Redis took the appends again

    Core(boost::asio::io_context& io, uint16_t port, std::string id)
        : Core(io, RedisAddress{"127.0.0.1", port, "", ""}, id) {}
    Core(boost::asio::io_context& io, RedisAddress address, std::string id) {
        client = RedisClient::create(io, std::move(address));
        link = std::make_unique<CoreLink>(
            io, client, "r", std::move(id),
            CoreLink::Events{{},
                             [this](const std::string& w) { fenced = w; },
                             {},
                             [this](bool refused, const std::string& w) { refusals.push_back(refused ? w : ""); }});
        client->start([this](bool up, const std::string&) { link->connection_changed(up); });
    }
    void take(bool have_lease) {
        link->take(have_lease, [this](bool ok, const std::string& w) {
            taken = ok;
            why = w;
        });
    }
};

TEST(RoomLease, ACoreAppendsInOrderAndASecondIsTurnedAway) {
    WG_NEED_REDIS();
    test::RedisServer server;
    boost::asio::io_context io;
    Core first(io, server.port(), "core-a");
    // Published before the room is taken: sent once it is, in order.
    first.link->publish(numbered(1, "open"));
    first.take(false);
    ASSERT_TRUE(run_until(io, [&] { return first.taken.has_value(); }));
    ASSERT_TRUE(*first.taken) << first.why;
    EXPECT_EQ(first.link->term(), 1u);
    for (int n = 2; n <= 50; ++n) first.link->publish(numbered(n, "type"));
    ASSERT_TRUE(run_until(io, [&] { return first.link->unconfirmed() == 0; }));
    EXPECT_EQ(first.link->published(), 50u);
    EXPECT_EQ(first.link->confirmed(), 50u);

    Core second(io, server.port(), "core-b");
    second.take(false);
    ASSERT_TRUE(run_until(io, [&] { return second.taken.has_value(); }));
    EXPECT_FALSE(*second.taken);
    EXPECT_NE(second.why.find("another core holds the room's lease gv:r:lease (\"core-a\")"), std::string::npos)
        << second.why;

    auto reader = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    reader->start();
    std::optional<Reply> all;
    reader->command({"XRANGE", "gv:r:log", "-", "+"}, [&](const Reply& r) { all = r; });
    ASSERT_TRUE(run_until(io, [&] { return all.has_value(); }));
    std::string error;
    std::vector<std::string> refused;
    auto entries = log_entries(*all, error, refused);
    ASSERT_TRUE(entries) << error;
    ASSERT_EQ(entries->size(), 50u);
    for (std::size_t i = 0; i < entries->size(); ++i) {
        EXPECT_EQ((*entries)[i].id, (StreamId{1, i + 1}));
        EXPECT_EQ((*entries)[i].entry.number("n"), static_cast<int64_t>(i + 1));
    }
    // Renewed: still the first core's after more than a lease's time.
    io.restart();
    io.run_for(std::chrono::milliseconds(LEASE_MS + 1500));
    EXPECT_TRUE(first.fenced.empty()) << first.fenced;
}

TEST(RoomLease, AppendsALostConnectionLeftUnansweredLandOnceInOrder) {
    WG_NEED_REDIS();
    // Durable: what Redis answered survives its crash, as in production.
    test::RedisServer server({"--appendonly", "yes", "--appendfsync", "always"});
    boost::asio::io_context io;
    Core core(io, server.port(), "core-a");
    core.take(false);
    ASSERT_TRUE(run_until(io, [&] { return core.taken.value_or(false); }));
    // Large enough that the first replies come while the last appends are still being written.
    constexpr int count = 3000;
    for (int n = 1; n <= count; ++n) {
        journal::Entry entry = numbered(n, "type");
        entry.add("l", std::string(4096, 'x'));
        core.link->publish(entry);
    }
    // Killed with appends in flight: some landed, some did not, and which is unknown.
    io.restart();
    while (core.link->confirmed() == 0 && io.run_one()) {
    }
    server.kill();
    io.restart();
    io.run_for(std::chrono::milliseconds(300));
    EXPECT_GT(core.link->unconfirmed(), 0u) << "the test needs appends left in flight";
    server.start();
    ASSERT_TRUE(run_until(io, [&] { return core.link->unconfirmed() == 0; }));
    EXPECT_EQ(core.link->confirmed(), static_cast<uint64_t>(count));
    EXPECT_TRUE(core.fenced.empty()) << core.fenced;

    auto reader = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    reader->start();
    std::optional<Reply> all;
    reader->command({"XRANGE", "gv:r:log", "-", "+"}, [&](const Reply& r) { all = r; });
    ASSERT_TRUE(run_until(io, [&] { return all.has_value(); }));
    std::string error;
    std::vector<std::string> refused;
    auto entries = log_entries(*all, error, refused);
    ASSERT_TRUE(entries) << error;
    ASSERT_EQ(entries->size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ((*entries)[i].entry.number("n"), i + 1) << "at " << i;
}

// The log's entries' numbers, in order.
std::vector<int64_t> log_numbers(boost::asio::io_context& io, RedisClient& client) {
    std::optional<Reply> all;
    client.command({"XRANGE", "gv:r:log", "-", "+"}, [&](const Reply& r) { all = r; });
    EXPECT_TRUE(run_until(io, [&] { return all.has_value(); }));
    std::string error;
    std::vector<std::string> refused;
    std::vector<int64_t> numbers;
    if (auto entries = log_entries(all.value_or(Reply{}), error, refused))
        for (const LogEntry& e : *entries) numbers.push_back(e.entry.number("n").value_or(0));
    return numbers;
}

TEST(RoomLease, ARedisThatRefusesWritesHoldsTheAppendsUntilItTakesThemAgain) {
    WG_NEED_REDIS();
    struct Row {
        const char* name;
        std::vector<std::string> refuse, allow;
        const char* reason;  // how Redis's refusal begins
    };
    const Row rows[] = {
        {"full", {"CONFIG", "SET", "maxmemory", "1"}, {"CONFIG", "SET", "maxmemory", "0"}, "OOM"},
        {"a replica", {"REPLICAOF", "127.0.0.1", "1"}, {"REPLICAOF", "NO", "ONE"}, "READONLY"},
        {"no permission", {"ACL", "SETUSER", "core", "-xadd"}, {"ACL", "SETUSER", "core", "+xadd"}, "NOPERM"},
        // A master that must have a replica to write, and has none.
        {"no replica",
         {"CONFIG", "SET", "min-replicas-to-write", "1"},
         {"CONFIG", "SET", "min-replicas-to-write", "0"},
         "NOREPLICAS"},
        // A save that failed stops writes: the snapshot goes to a folder it cannot write.
        {"a failed save", {"CONFIG", "SET", "dir", "/proc"}, {"CONFIG", "SET", "save", ""}, "MISCONF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::RedisServer server({"--enable-protected-configs", "yes", "--save", "3600 1"});
        boost::asio::io_context io;
        auto admin = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
        admin->start();
        auto admin_call = [&](std::vector<std::string> args) {
            std::optional<Reply> reply;
            admin->command(std::move(args), [&](const Reply& r) { reply = r; });
            EXPECT_TRUE(run_until(io, [&] { return reply.has_value(); }));
            return reply.value_or(Reply::error("no reply"));
        };
        EXPECT_EQ(admin_call({"ACL", "SETUSER", "core", "on", ">core-pw", "~gv:*", "+@all"}).str, "OK");
        Core core(io, RedisAddress{"127.0.0.1", server.port(), "core", "core-pw"}, "core-a");
        core.take(false);
        ASSERT_TRUE(run_until(io, [&] { return core.taken.value_or(false); })) << core.why;
        for (int n = 1; n <= 3; ++n) core.link->publish(numbered(n, "type"));
        ASSERT_TRUE(run_until(io, [&] { return core.link->confirmed() == 3; }));

        EXPECT_FALSE(admin_call(row.refuse).is_error());
        if (std::string(row.reason) == "MISCONF") {
            admin_call({"BGSAVE"});
            ASSERT_TRUE(run_until(io, [&] { return admin_call({"SET", "probe", "1"}).str.rfind("MISCONF", 0) == 0; }));
        }
        for (int n = 4; n <= 6; ++n) core.link->publish(numbered(n, "type"));
        ASSERT_TRUE(run_until(io, [&] { return !core.refusals.empty(); }));
        EXPECT_TRUE(core.link->refused());
        EXPECT_NE(core.refusals[0].find("refused entry 1-4 of gv:r:log: " + std::string(row.reason)), std::string::npos)
            << core.refusals[0];
        // Tried again and refused again: still one refusal, nothing appended.
        io.restart();
        io.run_for(CoreLink::RETRY * 2);
        EXPECT_EQ(core.refusals.size(), 1u);
        EXPECT_EQ(core.link->confirmed(), 3u);

        EXPECT_FALSE(admin_call(row.allow).is_error());
        ASSERT_TRUE(run_until(io, [&] { return core.link->unconfirmed() == 0; }));
        EXPECT_FALSE(core.link->refused());
        ASSERT_EQ(core.refusals.size(), 2u);
        EXPECT_EQ(core.refusals[1], "");
        EXPECT_EQ(core.link->confirmed(), 6u);
        EXPECT_EQ(log_numbers(io, *admin), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_TRUE(core.fenced.empty()) << core.fenced;
    }
}

TEST(RoomLease, AnAppendLandsOnlyRightAfterTheEntryBeforeIt) {
    WG_NEED_REDIS();
    test::RedisServer server;
    boost::asio::io_context io;
    Core core(io, server.port(), "core-a");
    core.take(false);
    ASSERT_TRUE(run_until(io, [&] { return core.taken.value_or(false); })) << core.why;
    for (int n = 1; n <= 3; ++n) core.link->publish(numbered(n, "type"));
    ASSERT_TRUE(run_until(io, [&] { return core.link->confirmed() == 3; }));
    // The log loses its last entry (as when Redis took one append and not the
    // one before it): the next would land past a hole, and is refused instead.
    auto admin = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    admin->start();
    std::optional<Reply> deleted;
    admin->command({"XDEL", "gv:r:log", "1-3"}, [&](const Reply& r) { deleted = r; });
    ASSERT_TRUE(run_until(io, [&] { return deleted.has_value(); }));
    EXPECT_EQ(deleted->integer, 1);
    for (int n = 4; n <= 5; ++n) core.link->publish(numbered(n, "type"));
    ASSERT_TRUE(run_until(io, [&] { return !core.refusals.empty(); }));
    EXPECT_NE(core.refusals[0].find("refused entry 1-4 of gv:r:log: GAP the log ends at 1-2, not 1-3"),
              std::string::npos)
        << core.refusals[0];
    io.restart();
    io.run_for(CoreLink::RETRY * 2);
    EXPECT_EQ(core.link->confirmed(), 3u);
    EXPECT_EQ(log_numbers(io, *admin), (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(core.fenced.empty()) << core.fenced;
}

TEST(RoomLease, AfterAFailoverTheCoreAppendsToTheMasterItsSentinelNames) {
    WG_NEED_REDIS();
    test::RedisServer master;
    test::RedisServer replica({"--replicaof", "127.0.0.1", std::to_string(master.port())});
    boost::asio::io_context io;
    auto ask = [&](uint16_t port, std::vector<std::string> args) {
        auto client = RedisClient::create(io, RedisAddress{"127.0.0.1", port, "", ""});
        client->start();
        std::optional<Reply> reply;
        client->command(std::move(args), [&](const Reply& r) { reply = r; });
        run_until(io, [&] { return reply.has_value(); });
        client->stop();
        return reply.value_or(Reply::error("no reply"));
    };
    ASSERT_TRUE(run_until(io, [&] {
        return ask(replica.port(), {"INFO", "replication"}).str.find("master_link_status:up") != std::string::npos;
    }));
    // The Sentinel learns of the replica from the master's INFO.
    auto sentinel = test::RedisServer::sentinel("gv", master.port());
    ASSERT_TRUE(run_until(io, [&] { return !ask(sentinel->port(), {"SENTINEL", "replicas", "gv"}).elements.empty(); }));

    RedisAddress address{"127.0.0.1", 1, "", ""};  // the host and port are the Sentinel's to give
    address.sentinels = {{"127.0.0.1", test::free_port()}, {"127.0.0.1", sentinel->port()}};  // the first is down
    address.master = "gv";
    Core core(io, address, "core-a");
    core.take(false);
    ASSERT_TRUE(run_until(io, [&] { return core.taken.value_or(false); })) << core.why;
    EXPECT_EQ(core.client->address().port, master.port());
    for (int n = 1; n <= 3; ++n) core.link->publish(numbered(n, "type"));
    ASSERT_TRUE(run_until(io, [&] { return core.link->confirmed() == 3; }));
    EXPECT_EQ(ask(master.port(), {"WAIT", "1", "5000"}).integer, 1);  // on the replica before the master dies

    master.kill();
    for (int n = 4; n <= 6; ++n) core.link->publish(numbered(n, "type"));
    ASSERT_TRUE(run_until(
        io, [&] { return core.link->unconfirmed() == 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(core.client->address().port, replica.port());
    EXPECT_TRUE(core.fenced.empty()) << core.fenced;
    auto reader = RedisClient::create(io, RedisAddress{"127.0.0.1", replica.port(), "", ""});
    reader->start();
    EXPECT_EQ(log_numbers(io, *reader), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(RoomLease, AStandbyFollowsTakesTheLapsedLeaseAndFencesTheOldCore) {
    WG_NEED_REDIS();
    test::RedisServer server;
    // The old core on a loop of its own, which the test stops running to make it hang.
    boost::asio::io_context old_io, io;
    Core old_core(old_io, server.port(), "core-a");
    old_core.take(false);
    ASSERT_TRUE(run_until(old_io, [&] { return old_core.taken.value_or(false); }));
    for (int n = 1; n <= 5; ++n) old_core.link->publish(numbered(n, "type"));
    ASSERT_TRUE(run_until(old_io, [&] { return old_core.link->unconfirmed() == 0; }));

    auto reader = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    auto control = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    std::vector<LogEntry> seen;
    bool won = false, finished = false;
    std::optional<bool> taken;
    Follower follower(io, reader, control, "r", "standby-b",
                      Follower::Events{{},
                                       [&](std::vector<LogEntry> entries) {
                                           for (LogEntry& e : entries) seen.push_back(std::move(e));
                                       },
                                       [&] { won = true; },
                                       {}});
    CoreLink new_link(io, control, "r", "standby-b", CoreLink::Events{});
    reader->start();
    control->start([&](bool up, const std::string&) { new_link.connection_changed(up); });
    follower.start();
    ASSERT_TRUE(run_until(io, [&] { return seen.size() == 5; }));
    // Entries that come while it follows; the lease, renewed, stays the old core's.
    for (int n = 6; n <= 8; ++n) old_core.link->publish(numbered(n, "type"));
    const auto renewing = std::chrono::steady_clock::now() + std::chrono::milliseconds(LEASE_MS + 1000);
    while (std::chrono::steady_clock::now() < renewing) {
        old_io.restart();
        old_io.run_for(std::chrono::milliseconds(10));
        io.restart();
        io.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_FALSE(won) << "took a lease that is being renewed";

    // The old core hangs: its lease lapses and the standby takes the room.
    ASSERT_TRUE(run_until(io, [&] { return won; }));
    new_link.take(true, [&](bool ok, const std::string&) {
        taken = ok;
        follower.finish([&] { finished = true; });
    });
    ASSERT_TRUE(run_until(io, [&] { return finished; }));
    ASSERT_TRUE(*taken);
    EXPECT_EQ(new_link.term(), 2u);
    ASSERT_EQ(seen.size(), 9u);  // the fence is the last
    EXPECT_EQ(seen.back().id, (StreamId{2, 0}));
    EXPECT_EQ(seen.back().entry.text("k"), "takeover");
    new_link.publish(numbered(9, "resumed"));
    ASSERT_TRUE(run_until(io, [&] { return new_link.unconfirmed() == 0; }));

    // The old core wakes and appends under its term: refused, it is fenced.
    old_core.link->publish(numbered(9, "type"));
    ASSERT_TRUE(run_until(old_io, [&] { return !old_core.fenced.empty(); }));
    EXPECT_TRUE(old_core.fenced.find("1-9 was refused") != std::string::npos ||
                old_core.fenced.find("held by \"standby-b\"") != std::string::npos)
        << old_core.fenced;
    std::optional<Reply> all;
    control->command({"XRANGE", "gv:r:log", "-", "+"}, [&](const Reply& r) { all = r; });
    ASSERT_TRUE(run_until(io, [&] { return all.has_value(); }));
    std::string error;
    std::vector<std::string> refused;
    auto entries = log_entries(*all, error, refused);
    ASSERT_TRUE(entries) << error;
    ASSERT_EQ(entries->size(), 10u);
    EXPECT_EQ(entries->back().id, (StreamId{2, 1}));
    // The old core's renewal, had it come first, must not take the lease back.
    std::optional<Reply> holder;
    control->command({"GET", "gv:r:lease"}, [&](const Reply& r) { holder = r; });
    ASSERT_TRUE(run_until(io, [&] { return holder.has_value(); }));
    EXPECT_EQ(holder->str, "standby-b");
}

}  // namespace
}  // namespace wg::bus
