// Hints for mistyped commands: what is suggested, and that each fits a row of 79 columns.
#include "wgserver/live/typing_hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wg::live {
namespace {

// Feeds tables of typed commands to three functions that build hints, and compares the whole text
// of each answer. One answers an unknown slash command, one spots an auction command typed without
// its slash, and one explains a bid that is too high. The last two return an empty optional when
// no hint is due, and the rows that expect it guard against hints on ordinary talk. No state
// passes between calls, so rows can be added in any order.
TEST(TypingHints, UnknownCommands) {
    struct Row {
        std::string command, rest;
        bool in_auction_room;
        std::string hint;
    };
    // The room decides the answer: "b 30" becomes /bid 30 in the auction room, but elsewhere it
    // gets the /help line, and a correct "bid" is pointed to the room. In the row of 200 letters,
    // three of the four dots mark the cut and the fourth ends the sentence.
    const std::vector<Row> rows = {
        {"b", "30", true, "Unknown command /b. Did you mean /bid 30?\r\n"},
        {"bi", "30", true, "Unknown command /bi. Did you mean /bid 30?\r\n"},
        {"bdi", "30", true, "Unknown command /bdi. Did you mean /bid 30?\r\n"},
        {"cu", "", true, "Unknown command /cu. Did you mean /current?\r\n"},
        {"itmes", "", true, "Unknown command /itmes. Did you mean /items?\r\n"},
        {"b", "30", false, "Unknown command /b. /help lists the commands.\r\n"},
        {"bid", "30", false, "/bid works in the auction room: /join auction\r\n"},
        {"jion", "auction", false, "Unknown command /jion. Did you mean /join auction?\r\n"},
        {"WHO", "", true, "Unknown command /WHO. Did you mean /who?\r\n"},
        {"xyzzy", "", true, "Unknown command /xyzzy. /help lists the commands.\r\n"},
        {std::string(200, 'b'), std::string(200, '3'), true,
         "Unknown command /bbbbbbbbbbbbbbbbb.... /help lists the commands.\r\n"},
        {"b", std::string(200, '3'), true, "Unknown command /b. Did you mean /bid 33333333333333333...?\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command + " " + row.rest);
        const std::string hint = unknown_command_hint(row.command, row.rest, row.in_auction_room);
        EXPECT_EQ(hint, row.hint);
        // The two characters taken off are the closing \r\n, which fill no column.
        EXPECT_LE(hint.size() - 2, 79u);
    }
}

TEST(TypingHints, AuctionCommandsWithoutThePrefix) {
    struct Row {
        std::string typed;
        std::optional<std::string> hint;
    };
    // A bid needs a number after it, so "b" and "bid me up" stay talk, while "BID 150 please"
    // keeps the 150 and drops the rest. "current" counts when it stands alone, not as the start of
    // a sentence.
    const std::vector<Row> rows = {
        {"b 30", "(That went to the room as talk. Auction commands begin with /: /bid 30)\r\n"},
        {"bid 30", "(That went to the room as talk. Auction commands begin with /: /bid 30)\r\n"},
        {"BID 150 please", "(That went to the room as talk. Auction commands begin with /: /bid 150)\r\n"},
        {"current", "(That went to the room as talk. Auction commands begin with /: /current)\r\n"},
        {"cur", "(That went to the room as talk. Auction commands begin with /: /current)\r\n"},
        {"items", "(That went to the room as talk. Auction commands begin with /: /items)\r\n"},
        {"b", std::nullopt},
        {"bid me up", std::nullopt},
        {"current prices are high", std::nullopt},
        {"hello", std::nullopt},
    };
    for (const Row& row : rows) {
        // Names the typed line in a failure, since every row shares the same check.
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(unprefixed_command_hint(row.typed), row.hint);
    }
}

TEST(TypingHints, BidsPastTheHighestAmount) {
    EXPECT_EQ(bid_range_hint("/bid 40000"), std::optional<std::string>("The highest bid the auction takes is 32767.\r\n"));
    // Twenty digits do not fit in 64 bits, so a number too long to convert must still count as too
    // high. Leading spaces and capitals do not matter.
    EXPECT_EQ(bid_range_hint("  /BID 99999999999999999999"),
              std::optional<std::string>("The highest bid the auction takes is 32767.\r\n"));
    // The limit itself is a valid bid, so the hint starts at 32768.
    EXPECT_EQ(bid_range_hint("/bid 32767"), std::nullopt);
    EXPECT_EQ(bid_range_hint("/bid abc"), std::nullopt);
    EXPECT_EQ(bid_range_hint("bid 40000"), std::nullopt);
    // The command must be the whole word: /bidder merely begins with it.
    EXPECT_EQ(bid_range_hint("/bidder 40000"), std::nullopt);
}

}  // namespace
}  // namespace wg::live
