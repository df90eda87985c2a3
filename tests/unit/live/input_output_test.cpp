// The live server's output queue, wire text and settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wgserver/live/network_text.h"
#include "wgserver/live/output_queue.h"
#include "wgserver/live/settings.h"

namespace wg::live {
namespace {

TEST(NetworkText, LineEndsBecomeCrLf) {
    EXPECT_EQ(to_network_text("a\rb\r"), "a\r\nb\r\n");
    EXPECT_EQ(to_network_text("a\r\nb\nc"), "a\r\nb\r\nc");
    EXPECT_EQ(to_network_text("\r\r"), "\r\n\r\n");
    EXPECT_EQ(to_network_text(""), "");
}

TEST(OutputQueue, BoundCountsWhatIsBeingWritten) {
    OutputQueue queue(10);
    auto six = std::make_shared<const std::string>("123456");
    ASSERT_TRUE(queue.push(six));
    auto buffers = queue.start_write();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_TRUE(queue.writing());
    // Six bytes are still on their way: four more fit, five do not.
    EXPECT_FALSE(queue.push(std::make_shared<const std::string>("12345")));
    EXPECT_TRUE(queue.push(std::make_shared<const std::string>("1234")));
    queue.finish_write();
    EXPECT_EQ(queue.bytes(), 4u);
    EXPECT_EQ(queue.start_write().size(), 1u);
}

TEST(OutputQueue, SharedTextIsNotCopied) {
    OutputQueue a(100), b(100);
    auto text = std::make_shared<const std::string>("broadcast");
    ASSERT_TRUE(a.push(text));
    ASSERT_TRUE(b.push(text));
    EXPECT_EQ(a.start_write()[0].data(), b.start_write()[0].data());
}

TEST(LiveSettings, Defaults) {
    std::string error;
    auto s = parse_live_settings({}, error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->listen_address, "127.0.0.1");
    EXPECT_EQ(s->telnet_port, 2323);
    EXPECT_TRUE(s->allow_registration);
    EXPECT_EQ(s->max_queue, 256u * 1024u);
    EXPECT_EQ(s->max_connections, 1000u);
    EXPECT_EQ(s->max_per_address, 50u);
    EXPECT_EQ(s->idle_timeout, 1800u);
}

TEST(LiveSettings, Values) {
    std::string error;
    auto s = parse_live_settings({"--telnet-port", "0", "--no-registration", "--listen", "0.0.0.0", "--max-queue",
                                  "40000", "--idle-timeout", "5", "--dir", "/tmp/x"},
                                 error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->telnet_port, 0);
    EXPECT_FALSE(s->allow_registration);
    EXPECT_TRUE(s->listen_address_set);
    EXPECT_EQ(s->max_queue, 40000u);
    EXPECT_EQ(s->idle_timeout, 5u);
    EXPECT_EQ(s->dir, "/tmp/x");
}

TEST(LiveSettings, ErrorsNameTheArgument) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--telnet-port", "70000"}, "--telnet-port: '70000' is not a number from 0 to 65535"},
        {{"--telnet-port"}, "--telnet-port: a value must follow"},
        {{"--max-queue", "12k"}, "--max-queue: '12k' is not a number from 16384 to 4294967295"},
        {{"--frobnicate"}, "unknown argument '--frobnicate'"},
        {{"--dir", ""}, "--dir: the directory name is empty"},
    };
    for (const auto& [args, want] : cases) {
        std::string error;
        EXPECT_FALSE(parse_live_settings(args, error));
        EXPECT_EQ(error, want);
    }
}

}  // namespace
}  // namespace wg::live
