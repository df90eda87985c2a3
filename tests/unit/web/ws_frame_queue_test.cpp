// A page's queue of WebSocket frames: the bound, a waiting room state replaced, and frames a write has begun kept whole.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wgserver/web/ws_frame_queue.h"

namespace {

using wg::web::WsFrameQueue;

wg::live::SharedText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// What the queue would send now, as one string.
std::string waiting(const WsFrameQueue& queue) {
    std::vector<boost::asio::const_buffer> buffers;
    queue.gather(buffers);
    std::string out;
    for (const auto& b : buffers) out.append(static_cast<const char*>(b.data()), b.size());
    return out;
}

TEST(WsFrameQueue, ANewerStateReplacesOneNoWriteHasBegunOn) {
    WsFrameQueue queue(1024);
    ASSERT_TRUE(queue.push(text("a")));
    ASSERT_TRUE(queue.push_state(text("S1"), 0));
    ASSERT_TRUE(queue.push_state(text("U1"), 1));
    ASSERT_TRUE(queue.push_state(text("S2"), 0));
    EXPECT_EQ(waiting(queue), "aU1S2");
    // Half of the state sent: it goes whole, and the next one follows it.
    queue.consumed(2);
    ASSERT_TRUE(queue.push_state(text("U2"), 1));
    EXPECT_EQ(waiting(queue), "1S2U2");
    ASSERT_TRUE(queue.push_state(text("S3"), 0));
    EXPECT_EQ(waiting(queue), "1U2S3");
}

TEST(WsFrameQueue, AWriteUnderWayKeepsItsFramesThroughReplacementAndDrops) {
    WsFrameQueue queue(1024);
    ASSERT_TRUE(queue.push_state(text("S1"), 0));
    ASSERT_TRUE(queue.push(text("b")));
    queue.hold(2);
    ASSERT_TRUE(queue.push_state(text("S2"), 0));
    ASSERT_TRUE(queue.push(text("c")));
    queue.drop_waiting();
    EXPECT_EQ(waiting(queue), "S1b");
    queue.consumed(3);
    EXPECT_TRUE(queue.empty());
}

TEST(WsFrameQueue, TheBoundRefusesRoomFramesButNotControlFramesOrTheFirst) {
    WsFrameQueue queue(4);
    ASSERT_TRUE(queue.push(text("123456")));  // one always fits an empty queue
    EXPECT_FALSE(queue.push(text("x")));
    EXPECT_FALSE(queue.push_state(text("x"), 0));
    queue.push_control(text("C"));
    queue.consumed(2);
    queue.drop_waiting();  // the front, begun, stays whole
    EXPECT_EQ(waiting(queue), "3456");
}

TEST(WsFrameQueue, OneWriteGathersAtMostItsShareOfFrames) {
    WsFrameQueue queue(1 << 20);
    for (std::size_t i = 0; i < WsFrameQueue::MAX_GATHER + 10; ++i) ASSERT_TRUE(queue.push(text("f")));
    EXPECT_EQ(waiting(queue).size(), WsFrameQueue::MAX_GATHER);
}

}  // namespace
