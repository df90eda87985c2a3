// The simulated bidder reads the room loosely and bids sensibly.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wgserver/demo/demo_bidder.h"
#include "wgserver/demo/demo_settings.h"

namespace {

using wg::demo::DemoBidder;

// The steps build on each other, so their order matters. An opening at 25 is kept as a high bid of
// 24, which makes 25 itself a valid first bid. The amount asked for next, such as 51 or 81, must
// not be taken for the high bid. A refusal raises the high bid to 45 but names nobody, so the
// bidder before it stays. After the hammer only the open state changes.
TEST(DemoBidder, FollowsTheItemFromTheRoomsText) {
    struct Step {
        std::string text;
        bool open;
        int high;
        std::string bidder;
    };
    const std::vector<Step> steps = {
        {"Now on the block:\r>> Oak desk\r   Bidding opens at 25. Who'll start me off?\r\r", true, 24, ""},
        {">> Oak desk\r   Going once! I have 25 from (Starting Bid). Who'll give me 51?\r", true, 25, ""},
        {"*** New bid! Bidder_Bob bids 40. ***\r\r", true, 40, "Bidder_Bob"},
        {">> Oak desk\r   Fair warning, folks: 40 from Bidder_Bob. Let's hear 81!\r", true, 40, "Bidder_Bob"},
        {"Sorry, 30 won't do - the bid stands at 45. Go on, go higher!\r", true, 45, "Bidder_Bob"},
        {"Bob: I bid 9000 on the moon\r\n", true, 45, "Bidder_Bob"},
        {"*BANG* SOLD! To Bidder_Bob:\r>> Oak desk\r   Hammer down at 45. Congratulations!\r", false, 45, "Bidder_Bob"},
    };
    DemoBidder bidder("Bidder_Ann", 1);
    for (const auto& step : steps) {
        bidder.observe(step.text);
        EXPECT_EQ(bidder.item_open(), step.open) << step.text;
        EXPECT_EQ(bidder.high_bid(), step.high) << step.text;
        EXPECT_EQ(bidder.high_bidder(), step.bidder) << step.text;
    }
}

// Each round that yields a bid is answered by a rival bidding one more, which frees the bidder to
// bid again until its budget runs out. With an opening of 100 the ceiling is 450, and the
// remaining rounds then give no line.
TEST(DemoBidder, BidsAboveTheHighBidWithinItsBudgetAndNeverAgainstItself) {
    for (uint32_t seed = 0; seed < 50; ++seed) {
        DemoBidder bidder("Bidder_Ann", seed);
        bidder.observe("   Bidding opens at 100. Who'll start me off?\r");
        // One below the opening, so that a first bid of exactly 100 passes the check for a higher
        // amount.
        int high = 99;
        int bids = 0;
        for (int round = 0; round < 200; ++round) {
            auto line = bidder.maybe_bid();
            if (!line) continue;
            // A result of 0 means the line starts with the command; the amount is what follows its
            // five characters.
            ASSERT_EQ(line->rfind("/bid ", 0), 0u) << *line;
            int amount = std::stoi(line->substr(5));
            EXPECT_GT(amount, high);
            EXPECT_LE(amount, 450);  // at most 450% of the opening bid
            ++bids;
            high = amount;
            bidder.observe("*** New bid! Bidder_Ann bids " + std::to_string(amount) + ". ***\r");
            EXPECT_FALSE(bidder.maybe_bid()) << "bid against itself";
            bidder.observe("*** New bid! Bidder_Bob bids " + std::to_string(++high) + ". ***\r");
        }
        EXPECT_GT(bids, 0) << seed;
        int pause = bidder.next_pause();
        EXPECT_GE(pause, 3);
        EXPECT_LE(pause, 9);
    }
}

// Empty results are compared too, so both must also hold back on the same calls. No bid is fed
// back to either, which keeps their view of the room equal throughout.
TEST(DemoBidder, TheSameSeedBidsTheSameWay) {
    DemoBidder a("Bidder_Ann", 42), b("Bidder_Ann", 42);
    for (auto* bidder : {&a, &b}) bidder->observe("Bidding opens at 10.\r");
    for (int i = 0; i < 50; ++i) EXPECT_EQ(a.maybe_bid(), b.maybe_bid());
}

// The demo's arguments are removed from the list together with their values, and the others stay
// for whoever parses next. The refused value 1 lies below the lower limit of 5.
TEST(DemoSettings, ArgumentsAreTakenAndChecked) {
    std::vector<std::string> args = {"--demo", "--dir", "d", "--demo-seed", "7", "--demo-start-every", "10"};
    wg::demo::DemoSettings s;
    std::string error;
    ASSERT_TRUE(wg::demo::take_demo_arguments(args, s, error)) << error;
    EXPECT_EQ(args, (std::vector<std::string>{"--dir", "d"}));
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.seed, 7u);
    EXPECT_EQ(s.start_every, 10u);
    std::vector<std::string> bad = {"--demo-start-every", "1"};
    EXPECT_FALSE(wg::demo::take_demo_arguments(bad, s, error));
    EXPECT_EQ(error, "--demo-start-every: '1' is not a number from 5 to 3600");
}

}  // namespace
