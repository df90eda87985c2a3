// An edge's numbered events through a real redis-server killed with appends in
// flight: after its restart each lands once, in order, among another writer's.
#include "wgserver/bus/stream_outbox.h"

#include <gtest/gtest.h>

#include "tests/unit/bus/redis_server.h"
#include "wgserver/bus/edge_wire.h"

namespace wg::bus {
namespace {

using test::run_until;

TEST(StreamOutbox, AppendsALostConnectionLeftUnansweredLandOnceInOrder) {
    WG_NEED_REDIS();
    // Durable: what Redis answered survives its crash, as in production.
    test::RedisServer server({"--appendonly", "yes", "--appendfsync", "always"});
    boost::asio::io_context io;
    const RedisAddress address{"127.0.0.1", server.port(), "", ""};
    auto client = RedisClient::create(io, address), other = RedisClient::create(io, address);
    client->start();
    other->start();
    ASSERT_TRUE(run_until(io, [&] { return client->connected() && other->connected(); }));
    std::vector<std::string> said;
    StreamOutbox out(
        io, client, "gv:r:in", [](const Reply& fields) { return event_seq_of(fields, "edge-a"); },
        [&](const std::string& line) { said.push_back(line); });
    // Large enough that the first replies come while the last appends are
    // still being written, and more than one read back finds the ones that landed.
    constexpr uint64_t count = 3000;
    static_assert(count > 2 * StreamOutbox::SCAN_COUNT);
    std::size_t others = 0;
    auto event = [](std::string edge, uint64_t seq) {
        return EdgeEvent{EdgeEvent::Kind::Line, std::move(edge), seq, 7, "", "", std::string(4096, 'x')};
    };
    for (uint64_t seq = 1; seq <= count; ++seq) {
        out.send(seq, xadd_event_command("gv:r:in", event("edge-a", seq)));
        // Another edge's events between them, with numbers of their own.
        if (seq % 2 == 0)
            other->command(xadd_event_command("gv:r:in", event("edge-b", seq)), [&](const Reply& r) {
                if (!r.is_error()) ++others;
            });
    }
    ASSERT_TRUE(run_until(io, [&] { return out.pending() < count; }));
    server.kill();
    io.restart();
    io.run_for(std::chrono::milliseconds(300));
    EXPECT_GT(out.pending(), 0u) << "the test needs appends left in flight";
    // Sent while Redis is away: after those before it.
    out.send(count + 1, xadd_event_command("gv:r:in", event("edge-a", count + 1)));
    server.start();
    ASSERT_TRUE(run_until(io, [&] { return out.pending() == 0; }));

    std::optional<Reply> all;
    client->command({"XRANGE", "gv:r:in", "-", "+"}, [&](const Reply& r) { all = r; });
    ASSERT_TRUE(run_until(io, [&] { return all.has_value(); }));
    ASSERT_EQ(all->type, Reply::Type::Array);
    uint64_t expected = 1;
    std::size_t theirs = 0;
    for (const Reply& entry : all->elements) {
        std::optional<uint64_t> seq = event_seq_of(entry.elements.at(1), "edge-a");
        if (!seq) {
            ++theirs;
            continue;
        }
        ASSERT_EQ(*seq, expected) << "an event twice or missing";
        ++expected;
    }
    EXPECT_EQ(expected, count + 2);
    EXPECT_GE(theirs, others);
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find("had landed"), std::string::npos) << said.back();
    client->stop();
    other->stop();
}

}  // namespace
}  // namespace wg::bus
