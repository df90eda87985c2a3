// The auctioneer's messages as the page's events: one table, keyed by each
// message's name in the message file, names the fields its arguments fill.
// Sysops edit the texts freely; the page shows them, and reads the auction
// from the events.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "wgserver/host/formatted_messages.h"

namespace wg::web {

// The placeholder the auctioneer names as the high bidder before any bid.
inline constexpr const char* NO_BIDDER_YET = "(Starting Bid)";
// The one the auctioneer names while the high bid is the house's for an
// absentee maximum: no bidder named, with "absentee": true.
inline constexpr const char* ABSENTEE_BIDDER = "(Absentee Bid)";

struct AuctionEvent {
    // {"event": NAME, field: value, ...}; nothing when the message has no
    // event of its own or its arguments do not fit the table.
    std::optional<nlohmann::json> event;
    // Why a message that should have an event has none (its arguments do not
    // fit, or its name is not one the table knows); empty otherwise.
    std::string problem;
    // Whether the message is one the auction room is told as a whole.
    bool room = false;
};

AuctionEvent auction_event(const FormattedMessage& message);

}  // namespace wg::web
