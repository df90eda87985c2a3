// The output gate: held output waits for every step begun before it, and
// leaves in the order held, however the steps finish.
#include "wgserver/net/output_gate.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/asio/io_context.hpp>

namespace wg::live {
namespace {

TEST(OutputGate, HeldOutputWaitsForTheStepsBeforeItAndLeavesInOrder) {
    boost::asio::io_context io;
    OutputGate& gate = boost::asio::use_service<OutputGate>(io);
    std::string sent;
    auto send = [&](char what) { return [&sent, what] { sent += what; }; };

    gate.hold(send('a'));  // nothing outstanding: at once
    EXPECT_EQ(sent, "a");
    const uint64_t first = gate.begin();
    gate.hold(send('b'));
    const uint64_t second = gate.begin();
    gate.hold(send('c'));
    // Held while done() lets go of the others: behind every one held before it.
    gate.hold([&] {
        sent += 'd';
        gate.hold(send('e'));
    });
    EXPECT_EQ(sent, "a");
    EXPECT_FALSE(gate.open());

    gate.done(first);
    EXPECT_EQ(sent, "ab");
    gate.hold(send('f'));  // the second step is still outstanding
    EXPECT_EQ(sent, "ab");
    gate.done(second);
    EXPECT_EQ(sent, "abcdfe");  // e was held after f
    EXPECT_TRUE(gate.open());

    // A step that never finishes (its sync failed) is covered by a later one.
    gate.begin();
    gate.hold(send('g'));
    const uint64_t retry = gate.begin();
    gate.hold(send('h'));
    gate.done(retry);
    EXPECT_EQ(sent, "abcdfegh");
    gate.done(retry - 1);  // a late answer changes nothing
    EXPECT_EQ(sent, "abcdfegh");
}

}  // namespace
}  // namespace wg::live
