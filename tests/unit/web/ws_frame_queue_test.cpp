// A page's queue of WebSocket frames: the bound, a waiting room state replaced, and frames a write has begun kept whole.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wgserver/webio/ws_frame_queue.h"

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

// A reader always a frame behind never empties its queue: what it sent goes
// all the same, and what waits keeps its order.
TEST(WsFrameQueue, AQueueThatNeverEmptiesKeepsItsOrderAsItGoes) {
    WsFrameQueue queue(1 << 20);
    ASSERT_TRUE(queue.push(text("0")));
    for (int i = 1; i < 200; ++i) {
        ASSERT_TRUE(queue.push(text(std::to_string(i % 10))));
        EXPECT_EQ(waiting(queue), std::to_string((i - 1) % 10) + std::to_string(i % 10));
        queue.consumed(1);
    }
    EXPECT_EQ(waiting(queue), "9");
}

// The queues of one thread share a broadcast's frame: one that sends or
// drops its copy leaves the others theirs.
TEST(WsFrameQueue, QueuesSharingAFrameEachKeepItUntilTheirOwnWriteIsDone) {
    wg::web::LocalFrame frame(text("shared"));
    WsFrameQueue a(1024), b(1024);
    ASSERT_TRUE(a.push(frame));
    ASSERT_TRUE(b.push(frame));
    frame = wg::web::LocalFrame();
    a.consumed(6);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(waiting(b), "shared");
    b.consumed(2);
    EXPECT_EQ(waiting(b), "ared");
}

}  // namespace
