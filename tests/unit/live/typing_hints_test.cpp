// Hints for mistyped commands: what is suggested, and that each fits a row of 79 columns.
#include "wgserver/live/typing_hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wg::live {
namespace {

// Near misses are a shortened word, swapped letters or the wrong case. What follows the command is
// repeated in the suggestion, so the user can retype the whole line.
TEST(TypingHints, UnknownCommands) {
    struct Row {
        std::string command, rest;
        bool in_auction_room;
        std::string hint;
    };
    // Outside the auction room a slip like "b" gets no auction command suggested, while the
    // correctly spelled "bid" is answered with the way there. The long rows show both the command
    // and its rest being cut and marked with three dots; the fourth dot after the b's is the
    // sentence's full stop.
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
        // The 2 is the closing "\r\n", which takes no columns. For an empty hint the unsigned
        // subtraction wraps to a huge number, so that fails as well.
        EXPECT_LE(hint.size() - 2, 79u);
    }
}

// A hint is given only when the talk would have worked as a command; ordinary sentences that
// merely begin with such a word must pass without remark.
TEST(TypingHints, AuctionCommandsWithoutThePrefix) {
    struct Row {
        std::string typed;
        // No value means that the line is plain talk and nothing is said about it.
        std::optional<std::string> hint;
    };
    // A bid needs its number: "b" alone and "bid me up" stay talk, while "BID 150 please" is
    // suggested without the trailing word. "current" takes nothing after it, so "current prices
    // are high" is a sentence.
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
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(unprefixed_command_hint(row.typed), row.hint);
    }
}

// The desk's commands are suggested to operators only, /max only while absentee bids are on.
TEST(TypingHints, CommandsBeyondEverybodys) {
    // The first flag admits the desk's commands, the second /max. Neither implies the other: desk
    // alone does not bring up /max.
    const HintCommands none, desk{true, false}, absentee{false, true};
    struct Row {
        std::string command, rest;
        HintCommands extra;
        std::string hint;
    };
    // The same slip is tried with and without its flag: "puase" finds /pause for the desk and
    // falls back to /help otherwise. The last row checks that the extra words do not take "b" away
    // from /bid.
    const std::vector<Row> unknown = {
        {"puase", "", desk, "Unknown command /puase. Did you mean /pause?\r\n"},
        {"puase", "", none, "Unknown command /puase. /help lists the commands.\r\n"},
        {"withdarw", "", desk, "Unknown command /withdarw. Did you mean /withdraw?\r\n"},
        {"nxet", "4", desk, "Unknown command /nxet. Did you mean /next 4?\r\n"},
        {"mxa", "3 200", absentee, "Unknown command /mxa. Did you mean /max 3 200?\r\n"},
        {"mxa", "3 200", desk, "Unknown command /mxa. /help lists the commands.\r\n"},
        {"b", "30", HintCommands{true, true}, "Unknown command /b. Did you mean /bid 30?\r\n"},
    };
    for (const Row& row : unknown) {
        SCOPED_TRACE(row.command + " " + row.rest);
        EXPECT_EQ(unknown_command_hint(row.command, row.rest, true, row.extra), row.hint);
    }
    // A correctly spelled command is not unknown but out of place, so outside the room the answer
    // says where it works.
    EXPECT_EQ(unknown_command_hint("pause", "", false, desk), "/pause works in the auction room: /join auction\r\n");
    EXPECT_EQ(unknown_command_hint("max", "3 200", false, absentee),
              "/max works in the auction room: /join auction\r\n");

    struct Said {
        std::string typed;
        HintCommands extra;
        std::optional<std::string> hint;
    };
    // The part shared by the expected hints; each row adds the command and the closing bracket.
    const std::string talk = "(That went to the room as talk. Auction commands begin with /: ";
    // Numbers decide here: "next 12" is a command but "next one" is talk, and /max needs two
    // numbers, so "max 3" and "max 3 people" get no hint. Blanks between the numbers are kept as
    // typed, while the word after them is dropped.
    const std::vector<Said> said = {
        {"pause", desk, talk + "/pause)\r\n"},
        {"pause", none, std::nullopt},
        {"retract", desk, talk + "/retract)\r\n"},
        {"pause for tea?", desk, std::nullopt},
        {"next 12", desk, talk + "/next 12)\r\n"},
        {"next one", desk, std::nullopt},
        {"max 3 200", absentee, talk + "/max 3 200)\r\n"},
        {"MAX 3   200 please", absentee, talk + "/max 3   200)\r\n"},
        {"max 3 200", none, std::nullopt},
        {"max 3 people", absentee, std::nullopt},
        {"max 3", absentee, std::nullopt},
    };
    for (const Said& row : said) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(unprefixed_command_hint(row.typed, row.extra), row.hint);
    }
}

// The limit is the largest 16-bit signed value: 32767 itself passes without a hint, 40000 does
// not.
TEST(TypingHints, BidsPastTheHighestAmount) {
    EXPECT_EQ(bid_range_hint("/bid 40000"),
              std::optional<std::string>("The highest bid the auction takes is 32767.\r\n"));
    // Twenty digits exceed even a 64-bit integer, so a conversion that overflows must still count
    // as too high. Leading blanks and capitals do not hide the command.
    EXPECT_EQ(bid_range_hint("  /BID 99999999999999999999"),
              std::optional<std::string>("The highest bid the auction takes is 32767.\r\n"));
    EXPECT_EQ(bid_range_hint("/bid 32767"), std::nullopt);
    EXPECT_EQ(bid_range_hint("/bid abc"), std::nullopt);
    // Without the slash the line is talk, whatever its number.
    EXPECT_EQ(bid_range_hint("bid 40000"), std::nullopt);
    // The command must match as a whole word, not just as a beginning.
    EXPECT_EQ(bid_range_hint("/bidder 40000"), std::nullopt);
}

}  // namespace
}  // namespace wg::live
