// The pause after a failed accept: one console line a burst, a retry after
// the pause, none once cancelled.
#include "wgserver/net/accept_backoff.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>

namespace {

std::size_t lines_in(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Three failures with a success before the third: the first and third each print a line, the
// second stays silent, yet all three retry.
TEST(AcceptBackoff, OneConsoleLineForEachBurstOfFailures) {
    boost::asio::io_context io;
    wg::live::AcceptBackoff backoff(io, "web");
    const auto emfile = boost::system::error_code(EMFILE, boost::system::system_category());
    int retries = 0;
    testing::internal::CaptureStderr();
    backoff.failed(emfile, [&] { ++retries; });
    io.run();
    // run() returns once the retry has fired and leaves the context stopped. Without restart() the
    // next run() would return at once and that retry would never be counted.
    io.restart();
    backoff.failed(emfile, [&] { ++retries; });
    io.run();
    io.restart();
    backoff.succeeded();
    backoff.failed(emfile, [&] { ++retries; });
    io.run();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(retries, 3);
    EXPECT_EQ(lines_in(said), 2u) << said;
    EXPECT_NE(said.find("accepting a web connection: "), std::string::npos) << said;
}

TEST(AcceptBackoff, NoRetryOnceCancelled) {
    boost::asio::io_context io;
    wg::live::AcceptBackoff backoff(io, "telnet");
    bool retried = false;
    testing::internal::CaptureStderr();
    backoff.failed(boost::asio::error::no_descriptors, [&] { retried = true; });
    // Cancelled before the context runs, so run() below gives a leftover retry its chance to show.
    backoff.cancel();
    io.run();
    // Ends the capture; the text itself is not checked here.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(retried);
}

}  // namespace
