// Short hints for what users get wrong: a command mistyped, an auction
// command without its prefix, a bid past the highest amount.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wg::live {

// The auction's commands a user may have beyond everybody's, which the hints
// suggest only to him: the auctioneer's desk (/pause, /resume, /withdraw,
// /retract, /next) to an operator, /max while absentee bids are on.
struct HintCommands {
    bool desk = false;
    bool absentee = false;
};

// The answer to an unknown teleconference command ("/b 30"): one line of
// at most 79 columns, suggesting the command the user most likely meant
// ("Unknown command /b. Did you mean /bid 30?"). In the auction room the
// auction's commands are among those suggested; elsewhere a command of the
// auction is told where it works.
std::string unknown_command_hint(std::string_view command, std::string_view rest, bool in_auction_room,
                                 HintCommands extra = {});

// For a line said in the auction room that looks like an auction command
// typed without the prefix ("bid 30", "b 30", "current", "items", and with
// `extra` "pause" or "max 3 200"): a line telling the typist how to type it.
// The line still goes to the room.
std::optional<std::string> unprefixed_command_hint(std::string_view typed, HintCommands extra = {});

// For "/bid N" with N above what the auction takes: the highest amount.
std::optional<std::string> bid_range_hint(std::string_view typed);

}  // namespace wg::live
