// The demo's director keeps its room whole: a bidder or the house removed
// by an operator comes back, and nothing is typed at a channel it has left.
#include "wgserver/demo/demo_director.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gavry/host/host.h"

namespace {

using namespace wg::demo;

struct RecordingHost final : DemoHost {
    std::vector<std::pair<std::string, uint32_t>> logons;
    std::vector<std::pair<int16_t, std::string>> typed;
    int16_t next_channel = 10;
    bool full = false;  // no channel free

    std::optional<int16_t> demo_log_on(std::string_view user_id, uint32_t flags) override {
        if (full) return std::nullopt;
        logons.emplace_back(std::string(user_id), flags);
        return next_channel++;
    }
    void demo_type(int16_t channel, std::string_view line) override { typed.emplace_back(channel, std::string(line)); }
    uint64_t auctions_ended() const override { return 0; }
    std::chrono::milliseconds cooldown_left() const override { return std::chrono::milliseconds(0); }
};

// Runs the loop until `done`, bounded by a deadline far past the demo's one-second pause.
template <typename Done>
bool run_until(boost::asio::io_context& io, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        io.run_for(std::chrono::milliseconds(50));
        io.restart();
    }
    return done();
}

TEST(DemoDirector, AKickedBidderAndTheHouseComeBackByTheirNames) {
    boost::asio::io_context io;
    RecordingHost host;
    DemoSettings settings;
    settings.enabled = true;
    settings.seed = 7;
    settings.bidders = 2;
    settings.start_every = 1;
    settings.first_start = 1;
    DemoDirector demo(io, host, settings);
    demo.start();
    ASSERT_EQ(host.logons.size(), 3u);  // Bidder_Ann at 10, Bidder_Bob at 11, the house at 12
    EXPECT_EQ(host.logons[0].first, "Bidder_Ann");

    host.full = true;  // at first no channel is free: it tries again
    demo.session_ended(10);
    demo.session_ended(12);
    const std::size_t typed_before = host.typed.size();
    io.run_for(std::chrono::milliseconds(1500));
    io.restart();
    EXPECT_EQ(host.logons.size(), 3u);
    host.full = false;
    ASSERT_TRUE(run_until(io, [&] { return host.logons.size() == 5; }));
    std::vector<std::pair<std::string, uint32_t>> back(host.logons.begin() + 3, host.logons.end());
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, (std::vector<std::pair<std::string, uint32_t>>{{"Bidder_Ann", HOST_FLAG_HIDDEN},
                                                                   {"House", HOST_FLAG_HIDDEN | HOST_FLAG_OPERATOR}}));
    for (std::size_t i = typed_before; i < host.typed.size(); ++i)
        EXPECT_TRUE(host.typed[i].first != 10 && host.typed[i].first != 12) << host.typed[i].second;
    demo.stop();
}

}  // namespace
