// The live server's output queue, wire text and settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wgserver/live/network_text.h"
#include "wgserver/live/settings.h"
#include "wgserver/net/output_queue.h"
#include "wgserver/net/text_queue.h"

namespace wg::live {
namespace {

TEST(NetworkText, LineEndsBecomeCrLf) {
    // A lone CR is a full line end here, and so is a lone LF, while a CR LF pair stays one line
    // end and is not doubled. Two CRs in a row are two line ends, so a blank line survives.
    EXPECT_EQ(to_network_text("a\rb\r"), "a\r\nb\r\n");
    EXPECT_EQ(to_network_text("a\r\nb\nc"), "a\r\nb\r\nc");
    EXPECT_EQ(to_network_text("\r\r"), "\r\n\r\n");
    EXPECT_EQ(to_network_text(""), "");
}

TEST(OutputQueue, BoundCountsWhatIsNotSentYet) {
    OutputQueue queue(10);
    ASSERT_TRUE(queue.push(std::make_shared<const std::string>("123456")));
    // start_write hands out the bytes without giving them up; they count against the bound until
    // finish_write says how many the socket took.
    EXPECT_EQ(queue.start_write(), "123456");
    // The socket took two bytes; four are still on their way: six more fit, seven do not.
    queue.finish_write(2);
    EXPECT_TRUE(queue.writing());
    // 4 unsent bytes plus 7 make 11, over the bound of 10. The refused push must leave the queue
    // unchanged, or the six bytes that follow would not fit.
    EXPECT_FALSE(queue.push(std::make_shared<const std::string>("1234567")));
    EXPECT_TRUE(queue.push(std::make_shared<const std::string>("abcdef")));
    EXPECT_EQ(queue.bytes(), 10u);
    // The rest of the begun send comes first, then what waited, in one piece.
    EXPECT_EQ(queue.start_write(), "3456abcdef");
    queue.finish_write(10);
    EXPECT_FALSE(queue.writing());
    EXPECT_FALSE(queue.has_pending());
    EXPECT_EQ(queue.bytes(), 0u);
}

TEST(OutputQueue, ManyLinesGoInOneSend) {
    // The 500 lines come to 4,890 bytes, far below this bound, so no push is refused and the test
    // is about gathering alone.
    OutputQueue queue(1 << 20);
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        std::string line = "line " + std::to_string(i) + "\r\n";
        expected += line;
        ASSERT_TRUE(queue.push(std::make_shared<const std::string>(line)));
    }
    EXPECT_EQ(queue.start_write(), expected);
}

TEST(OutputQueue, LoneSharedTextIsNotCopied) {
    OutputQueue a(100), b(100);
    auto text = std::make_shared<const std::string>("broadcast");
    ASSERT_TRUE(a.push(text));
    ASSERT_TRUE(b.push(text));
    // Comparing addresses shows that both queues send straight from the one shared string, so a
    // broadcast costs no copy per receiver. Several waiting texts have to be joined first, so this
    // holds for a lone one.
    EXPECT_EQ(a.start_write().data(), text->data());
    EXPECT_EQ(b.start_write().data(), text->data());
}

TEST(OutputQueue, DropKeepsTheBegunSend) {
    OutputQueue queue(100);
    ASSERT_TRUE(queue.push(std::make_shared<const std::string>("abc")));
    ASSERT_TRUE(queue.push(std::make_shared<const std::string>("def")));
    EXPECT_EQ(queue.start_write(), "abcdef");
    queue.finish_write(1);
    ASSERT_TRUE(queue.push(std::make_shared<const std::string>("ghi")));
    // "abc" and "def" were both in the begun send, so its remaining five bytes stay, and "ghi",
    // pushed afterwards, goes. Dropping the rest too would leave the receiver with text broken off
    // after "a".
    queue.drop_pending();
    EXPECT_EQ(queue.start_write(), "bcdef");
}

TEST(TextQueue, EraseTakesOneWaitingTextAndItsBytes) {
    TextQueue queue(100);
    auto a = std::make_shared<const std::string>("aaaa");
    auto b = std::make_shared<const std::string>("bb");
    auto c = std::make_shared<const std::string>("c");
    queue.push(a);
    queue.push(b);
    queue.push(c);
    queue.pop_front();
    EXPECT_FALSE(queue.erase(a.get()));  // already gone
    // erase is given the text's address and can take it from behind others: "c" leaves from the
    // back, and "bb" remains with its 2 bytes.
    EXPECT_TRUE(queue.erase(c.get()));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.bytes(), 2u);
    EXPECT_EQ(queue.front(), b);
    EXPECT_TRUE(queue.erase(b.get()));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytes(), 0u);
}

TEST(OutputQueue, QueuesOnOneThreadShareTheGatheringBuffer) {
    // a's socket takes part of its send, b then gathers and sends all of its
    // own, and a still has the right rest afterwards.
    OutputQueue a(100), b(100);
    for (const char* text : {"a1", "a2", "a3"}) ASSERT_TRUE(a.push(std::make_shared<const std::string>(text)));
    for (const char* text : {"b1", "b2"}) ASSERT_TRUE(b.push(std::make_shared<const std::string>(text)));
    EXPECT_EQ(a.start_write(), "a1a2a3");
    a.finish_write(3);
    EXPECT_EQ(a.bytes(), 3u);
    // Gathering b's texts may overwrite the buffer a's send was built in, so a must not rely on
    // those bytes for its rest.
    EXPECT_EQ(b.start_write(), "b1b2");
    b.finish_write(4);
    EXPECT_FALSE(b.writing());
    ASSERT_TRUE(a.push(std::make_shared<const std::string>("a4")));
    // Three of the six bytes of "a1a2a3" were taken, which ends inside "a2". The rest is "2a3",
    // and "a4" joins behind it.
    EXPECT_EQ(a.start_write(), "2a3a4");
    a.finish_write(5);
    EXPECT_FALSE(a.writing());
    EXPECT_EQ(a.bytes(), 0u);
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
    // --no-registration takes no value, so the argument after it must be read as the next option.
    // Port 0 is the lowest value accepted.
    auto s = parse_live_settings({"--telnet-port", "0", "--no-registration", "--listen", "0.0.0.0", "--max-queue",
                                  "40000", "--idle-timeout", "5", "--dir", "/tmp/x"},
                                 error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->telnet_port, 0);
    EXPECT_FALSE(s->allow_registration);
    // Records that the address was given on the command line, which the address text alone would
    // not show if it equalled the default.
    EXPECT_TRUE(s->listen_address_set);
    EXPECT_EQ(s->max_queue, 40000u);
    EXPECT_EQ(s->idle_timeout, 5u);
    EXPECT_EQ(s->dir, "/tmp/x");
}

TEST(LiveSettings, ErrorsNameTheArgument) {
    // Messages are compared whole, so a change of wording or range must be made here too. "12k"
    // fails although it starts with digits, and a missing value is told apart from an empty one.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--telnet-port", "70000"}, "--telnet-port: '70000' is not a number from 0 to 65535"},
        {{"--telnet-port"}, "--telnet-port: a value must follow"},
        {{"--max-queue", "12k"}, "--max-queue: '12k' is not a number from 16384 to 4294967295"},
        {{"--frobnicate"}, "unknown argument '--frobnicate'"},
        {{"--dir", ""}, "--dir: the directory name is empty"},
    };
    for (const auto& [args, want] : cases) {
        // A fresh string for each case, so a message left by the case before cannot pass for this
        // one's.
        std::string error;
        EXPECT_FALSE(parse_live_settings(args, error));
        EXPECT_EQ(error, want);
    }
}

}  // namespace
}  // namespace wg::live
