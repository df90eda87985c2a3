// The link between the host thread and an I/O thread: two loops stepped by hand on one thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "wgserver/net/connection.h"
#include "wgserver/net/thread_link.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {
namespace {

// A connection whose transport writes down what it is asked, in order.
class LoggedConnection final : public Connection {
public:
    LoggedConnection(boost::asio::io_context& io) : Connection(io, ConnectionLimits{}, "192.0.2.9") {}
    std::string_view transport_name() const override { return "logged"; }
    void type(std::string line) { receive_line(std::move(line)); }
    void peer_went_away() { transport_failed(boost::asio::error::eof); }
    bool waits_for_answer() const { return input_waits(); }

    std::vector<std::string> log;
    int resumed = 0;
    bool line_mode = false;

private:
    void transport_start() override { log.push_back("start"); }
    void transport_set_echo(bool on) override { log.push_back(on ? "echo on" : "echo off"); }
    void transport_set_terminal_mode(TerminalMode mode) override {
        log.push_back("mode");
        line_mode = mode == TerminalMode::Line;
    }
    std::string transport_mode_in_use() const override { return line_mode ? "line mode" : "character mode"; }
    void transport_resume() override { ++resumed; }
    std::size_t transport_send(std::string_view bytes, boost::system::error_code&) override {
        log.push_back("sent " + std::string(bytes));
        return bytes.size();
    }
    void transport_wait_writable() override {}
    void transport_close() override { log.push_back("closed"); }
};

// The session above the connection, on the host's side.
class HostEvents final : public ConnectionEvents {
public:
    void on_line(std::string line) override { lines.push_back(std::move(line)); }
    void on_closed() override { closed = true; }
    std::vector<std::string> lines;
    bool closed = false;
};

class ThreadLinkTest : public ::testing::Test {
protected:
    ThreadLinkTest() : link(host, io), connection(std::make_shared<LoggedConnection>(io)) {
        connection->set_link(&link);
        connection->handle().set_events(&events);
    }
    // The link holds a connection until the host has heard of its close, as
    // the server's stop does for every connection: one left open goes the same way.
    ~ThreadLinkTest() override {
        if (connection && !events.closed) {
            connection->peer_went_away();
            settle();
        }
    }
    // Runs what each loop has ready, as its own thread would; a loop that
    // ran out of work is started again first.
    static void step(boost::asio::io_context& loop) {
        loop.restart();
        loop.poll();
    }
    // Until neither loop has anything left: the link's batches crossed both ways.
    void settle() {
        for (int i = 0; i < 8; ++i) {
            step(host);
            step(io);
        }
    }

    boost::asio::io_context host;
    boost::asio::io_context io;
    ThreadLink link;
    HostEvents events;
    std::shared_ptr<LoggedConnection> connection;
};

TEST_F(ThreadLinkTest, HostMessagesArriveInTheOrderMadeAndNotBeforeTheIoLoopRuns) {
    connection->handle().start();
    connection->handle().send("one\r\n");
    connection->handle().set_echo(false);
    connection->handle().send("two\r\n");
    connection->handle().set_echo(true);
    step(host);
    // Shipped by the host's loop, but nothing applied until the I/O loop runs.
    EXPECT_TRUE(connection->log.empty());
    step(io);
    // A pass's texts go out in one send after the pass, behind the echo
    // changes that travelled with them; texts keep their order.
    EXPECT_EQ(connection->log, (std::vector<std::string>{"start", "echo off", "echo on", "sent one\r\ntwo\r\n"}));

    connection->handle().set_label("ann");
    connection->type("first");
    connection->type("second");
    connection->type("third");
    settle();
    EXPECT_EQ(events.lines, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(connection->handle().describe(), "ann@192.0.2.9");
}

TEST_F(ThreadLinkTest, BeforeLogOnEachLineWaitsForTheHostsAnswer) {
    connection->handle().start();
    settle();
    ASSERT_TRUE(connection->waits_for_answer());
    connection->type("ann");
    step(io);
    EXPECT_EQ(connection->resumed, 0);
    step(host);  // the line reaches the session, which answers; the resume follows the answer
    EXPECT_EQ(events.lines, (std::vector<std::string>{"ann"}));
    EXPECT_EQ(connection->resumed, 0);
    step(host);
    step(io);
    EXPECT_EQ(connection->resumed, 1);

    // Logged on: lines no longer wait, and none asks for a resume.
    connection->handle().set_label("ann");
    settle();
    const int after_label = connection->resumed;  // the label itself resumes reading
    EXPECT_FALSE(connection->waits_for_answer());
    connection->type("bid 5");
    settle();
    EXPECT_EQ(events.lines, (std::vector<std::string>{"ann", "bid 5"}));
    EXPECT_EQ(connection->resumed, after_label);
}

TEST_F(ThreadLinkTest, AClosedConnectionIsReleasedOnlyAfterTheIoLoopHasTakenWhatWasSentBefore) {
    connection->handle().start();
    settle();
    std::weak_ptr<LoggedConnection> weak = connection;
    connection.reset();  // the link holds it now, until the host has heard of the close
    weak.lock()->peer_went_away();
    ASSERT_FALSE(weak.expired());
    step(io);
    step(host);
    EXPECT_TRUE(events.closed);
    // The host's release travels behind every batch it sent before: the
    // connection lives until the I/O loop has run them.
    EXPECT_FALSE(weak.expired());
    step(host);
    EXPECT_FALSE(weak.expired());
    step(io);
    EXPECT_TRUE(weak.expired());
}

TEST_F(ThreadLinkTest, TextForAConnectionThatClosedMeanwhileIsDropped) {
    connection->handle().start();
    settle();
    connection->peer_went_away();
    connection->handle().send("too late\r\n");  // the host has not heard of the close yet
    settle();
    EXPECT_TRUE(events.closed);
    EXPECT_EQ(connection->log, (std::vector<std::string>{"start", "closed"}));
    // Sent after the host heard: not even queued for the link.
    connection->handle().send("later still\r\n");
    settle();
    EXPECT_EQ(connection->log, (std::vector<std::string>{"start", "closed"}));
}

// A connection on the host's own loop (--io-threads 0) takes the same calls
// through the direct link: each acts at once, with nothing to step, except
// the output (sent at the end of the pass) and the close (heard after the
// call that caused it).
TEST(DirectLink, HostCallsActAtOnceAndTheCloseIsHeardAfterTheCall) {
    boost::asio::io_context io;
    HostEvents events;
    auto connection = std::make_shared<LoggedConnection>(io);
    ConnectionHandle& handle = connection->handle();
    handle.set_events(&events);
    handle.start();
    handle.set_echo(false);
    handle.set_terminal_mode(TerminalMode::Line);
    EXPECT_EQ(connection->log, (std::vector<std::string>{"start", "echo off", "mode"}));
    EXPECT_EQ(handle.terminal_mode_in_use(), "line mode");

    handle.send("one\r\n");
    EXPECT_EQ(connection->log.size(), 3u);
    io.poll();
    EXPECT_EQ(connection->log.back(), "sent one\r\n");

    // The session answers inside the line's own call: input never waits.
    EXPECT_FALSE(connection->waits_for_answer());
    connection->type("ann");
    EXPECT_EQ(events.lines, (std::vector<std::string>{"ann"}));
    EXPECT_EQ(connection->resumed, 0);
    handle.set_label("ann");
    EXPECT_EQ(handle.describe(), "ann@192.0.2.9");
    EXPECT_EQ(connection->describe(), "ann@192.0.2.9");

    connection->peer_went_away();
    EXPECT_EQ(connection->log.back(), "closed");
    EXPECT_FALSE(events.closed);
    io.restart();
    io.poll();
    EXPECT_TRUE(events.closed);
    handle.send("too late\r\n");  // the host has heard: not queued
    io.restart();
    io.poll();
    EXPECT_EQ(connection->log.back(), "closed");
}

// The checks behind the link's "host thread" and "I/O thread" (debug builds only).
// One half of a connection with messages of its own, writing down what it gets.
class LoggedPeer final : public LinkPeer {
public:
    void link_message(PeerMessage& message) override {
        log.push_back(std::to_string(message.kind) + ":" + (message.text ? *message.text : std::string()));
    }
    std::vector<std::string> log;
};

PeerMessage peer_message(uint64_t peer, uint8_t kind, std::string text) {
    PeerMessage message;
    message.peer = peer;
    message.kind = kind;
    message.text = std::make_shared<const std::string>(std::move(text));
    return message;
}

TEST_F(ThreadLinkTest, PeerMessagesFollowTheirHalfsStartInOrderAndAHalfForgottenGetsNone) {
    LoggedPeer handle;  // the host's half
    LoggedPeer socket;  // the I/O thread's, made there by the start
    link.add_host_peer(7, handle);
    link.start_on_loop([&] { link.add_loop_peer(7, socket); });
    // Sent after the start in the same pass: delivered after it, in order.
    link.to_loop_peer(peer_message(7, 1, "one"));
    link.to_loop_peer(peer_message(8, 1, "for nobody"));
    link.to_loop_peer(peer_message(7, 2, "two"));
    step(host);
    EXPECT_TRUE(socket.log.empty());
    step(io);
    EXPECT_EQ(socket.log, (std::vector<std::string>{"1:one", "2:two"}));

    link.to_host_peer(peer_message(7, 3, "up"));
    link.to_host_peer(peer_message(7, 4, "closed"));
    link.forget_loop_peer(7);
    link.to_loop_peer(peer_message(7, 1, "too late"));
    settle();
    EXPECT_EQ(handle.log, (std::vector<std::string>{"3:up", "4:closed"}));
    EXPECT_EQ(socket.log.size(), 2u);

    // ship_now sends what waits without waiting for the host's pass to end.
    link.add_loop_peer(9, socket);
    link.to_loop_peer(peer_message(9, 5, "now"));
    link.ship_now();
    step(io);
    EXPECT_EQ(socket.log.back(), "5:now");
    link.forget_host_peer(7);
    link.forget_loop_peer(9);
    settle();
}

TEST(SequenceChecker, TheFirstCheckBindsItAndAnotherThreadFailsUntilDetached) {
#ifdef NDEBUG
    GTEST_SKIP() << "compiled out in release builds";
#else
    SequenceChecker checker;
    EXPECT_TRUE(checker.on_own_thread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = checker.on_own_thread(); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(checker.on_own_thread());
    checker.detach();
    std::thread([&] { elsewhere = checker.on_own_thread(); }).join();
    EXPECT_TRUE(elsewhere);
    EXPECT_FALSE(checker.on_own_thread());
#endif
}

}  // namespace
}  // namespace wg::live
