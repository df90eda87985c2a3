// The room's Redis objects belong to the host's loop's thread: a member
// called from another thread fails its check in debug builds.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "wgserver/bus/core_link.h"
#include "wgserver/bus/follower.h"
#include "wgserver/bus/redis_client.h"

namespace wg::bus {
namespace {

TEST(BusDeathTest, AMemberCalledOffTheLoopsThreadFailsItsCheck) {
#ifdef NDEBUG
    GTEST_SKIP() << "compiled out in release builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boost::asio::io_context io;
    auto client = RedisClient::create(io, RedisAddress{});
    CoreLink link(io, client, "r", "core", CoreLink::Events{});
    Follower follower(io, client, client, "r", "standby", Follower::Events{});
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"RedisClient", [&] { client->command({"PING"}, {}); }},
        {"CoreLink", [&] { link.publish(journal::Entry{}); }},
        {"Follower", [&] { (void)follower.last(); }},
    };
    for (const auto& [name, call] : rows) {
        // The first call binds the object to this thread.
        EXPECT_DEATH(
            {
                call();
                std::thread(call).join();
            },
            "loop_thread_")
            << name;
    }
#endif
}

}  // namespace
}  // namespace wg::bus
