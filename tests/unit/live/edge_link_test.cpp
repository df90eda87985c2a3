// The core's link to an edge: one pass's messages to its connections as one batch in the host's order, a
// broadcast one text and one item, and a connection whose edge died keeping what it is sent for later.
#include "wgserver/live/edge_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace wg::live {
namespace {

using Kind = bus::EdgeBatch::Kind;

struct Fixture {
    boost::asio::io_context io;
    std::vector<bus::EdgeBatch> shipped;
    std::vector<uint64_t> orphans_closed;
    EdgeLink link{io, [this](bus::EdgeBatch batch) { shipped.push_back(std::move(batch)); },
                  [this](RemoteConnection& connection) { orphans_closed.push_back(connection.number()); }};
    std::vector<std::shared_ptr<RemoteConnection>> connections;

    Fixture() {
        for (uint64_t number = 1; number <= 4; ++number)
            connections.push_back(std::make_shared<RemoteConnection>(io, link, number, "telnet", "192.0.2.9"));
    }
    ConnectionHandle& handle(std::size_t number) { return connections[number - 1]->handle(); }
    // The batch's items as "kind text numbers", the texts they name spelled out.
    std::vector<std::string> items() {
        std::vector<std::string> out;
        for (const bus::EdgeBatch& batch : shipped)
            for (const bus::EdgeBatch::Item& item : batch.items) {
                std::string line = std::to_string(static_cast<int>(item.kind));
                if (carries_text(item.kind)) line += " \"" + batch.texts[item.text] + "\"";
                if (item.kind == Kind::Echo) line += item.on ? " on" : " off";
                line += " " + bus::number_list_text(item.connections);
                out.push_back(line);
            }
        return out;
    }
};

std::string kind(Kind k) { return std::to_string(static_cast<int>(k)); }

TEST(EdgeLink, EachBatchIsMarkedWithTheLastEntryMadeByTheEndOfItsPass) {
    boost::asio::io_context io;
    std::vector<bus::EdgeBatch> shipped;
    uint64_t last_entry = 3;
    EdgeLink link(
        io, [&](bus::EdgeBatch batch) { shipped.push_back(std::move(batch)); }, [](RemoteConnection&) {},
        [&] { return last_entry; });
    auto connection = std::make_shared<RemoteConnection>(io, link, 1, "telnet", "192.0.2.9");
    connection->handle().send("made by entry 4\r\n");
    last_entry = 5;  // a later call of the same pass: its output is in this batch too
    connection->handle().send("made by entry 5\r\n");
    io.run();
    io.restart();
    connection->handle().send("made by entry 6\r\n");
    last_entry = 6;
    io.run();
    ASSERT_EQ(shipped.size(), 2u);
    EXPECT_EQ(shipped[0].upto, 5u);
    EXPECT_EQ(shipped[1].upto, 6u);
}

TEST(EdgeLink, APassIsOneBatchInOrderWithEachBroadcastOneItem) {
    Fixture f;
    for (std::size_t n = 1; n <= 4; ++n) f.handle(n).start();
    auto room_line = std::make_shared<const std::string>("SOLD!\r\n");
    for (std::size_t n : {2, 1, 4, 3}) f.handle(n).send(room_line);
    f.handle(2).set_echo(false);
    f.handle(2).send("Password: ");
    f.handle(2).send("Password: ");  // to one member twice: twice, in order
    f.handle(3).set_label("alice");
    f.handle(1).send(room_line);
    f.handle(4).close_after_output("idle");
    EXPECT_TRUE(f.shipped.empty());  // nothing before the pass ends
    f.io.run();
    ASSERT_EQ(f.shipped.size(), 1u);
    const std::vector<std::string> expected = {
        kind(Kind::Start) + " 1-4",
        kind(Kind::Text) + " \"SOLD!\r\n\" 1-4",
        kind(Kind::Echo) + " off 2",
        kind(Kind::Text) + " \"Password: \" 2",
        kind(Kind::Text) + " \"Password: \" 2",
        kind(Kind::Label) + " \"alice\" 3",
        kind(Kind::Text) + " \"SOLD!\r\n\" 1",
        kind(Kind::CloseAfterOutput) + " \"idle\" 4",
    };
    EXPECT_EQ(f.items(), expected);
    // The room's line is one text of the batch, however many it goes to.
    EXPECT_EQ(std::count(f.shipped[0].texts.begin(), f.shipped[0].texts.end(), "SOLD!\r\n"), 1);
    f.handle(1).send("next pass\r\n");
    f.io.restart();
    f.io.run();
    ASSERT_EQ(f.shipped.size(), 2u);
    EXPECT_EQ(f.shipped[1].texts, std::vector<std::string>{"next pass\r\n"});
}

TEST(EdgeLink, AnOrphanKeepsWhatItIsSentMarkedAndItsCloseIsTheCoresOwn) {
    Fixture f;
    f.connections[0]->orphan();
    f.handle(1).send("bob: still bidding?\r\n");
    f.handle(1).send("Choice: ");
    f.handle(1).set_echo(true);
    f.handle(2).send("to a live one\r\n");
    f.io.run();
    EXPECT_EQ(f.items(), std::vector<std::string>{kind(Kind::Text) + " \"to a live one\r\n\" 2"});
    EXPECT_EQ(f.connections[0]->take_missed(),
              "*** What you missed while your connection was away:\r\n"
              "| bob: still bidding?\r\n"
              "| Choice: \r\n"
              "*** End of what you missed.\r\n");
    EXPECT_EQ(f.connections[0]->take_missed(), "");  // shown once
    f.handle(1).close_after_output("");
    EXPECT_EQ(f.orphans_closed, std::vector<uint64_t>{1});

    // Past the bound the earliest lines go, and the heading says so.
    f.connections[1]->orphan();
    const std::string line = std::string(99, 'x') + "\r\n";
    for (int i = 0; i < 1000; ++i) f.handle(2).send(std::to_string(i % 10) + line);
    const std::string missed = f.connections[1]->take_missed();
    EXPECT_EQ(missed.rfind("*** The last of what you missed", 0), 0u) << missed.substr(0, 80);
    EXPECT_LE(missed.size(), RemoteConnection::MISSED_MAX + 2 * 1024);
    EXPECT_NE(missed.find("| 9" + line + "*** End of what you missed.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace wg::live
