// The auction room as the server last told it: the lot on the block, its
// high bid, the calls, the bid history and the room's last lines, kept from
// the auctioneer's announcements so that a page that joins or comes back
// finds the room as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace wg::web {

struct RoomTiming {
    int call_seconds = 10;   // between the auctioneer's calls
    int cooldown_ticks = 5;  // the cool-down after an auction, in ticks
};

// Monotonic time for countdowns, wall-clock time for what the page shows.
struct RoomTime {
    int64_t steady_ms = 0;
    int64_t wall_ms = 0;
};

class RoomState {
public:
    static constexpr std::size_t MAX_LINES = 100;
    static constexpr std::size_t MAX_HISTORY = 50;
    static constexpr int CALLS = 7;

    explicit RoomState(RoomTiming timing = {}) : timing_(timing) {}

    // An event the room was told (auction_event's), in order.
    void apply(const nlohmann::json& event, RoomTime now);
    // A reply to somebody (CURITEM, LISTCUR) names the lot's number.
    void learn(const nlohmann::json& event);

    // A line of the room's log: `kind` "auctioneer", "talk" or "system".
    void add_line(std::string kind, std::string from, std::string text, RoomTime now,
                  nlohmann::json events = nlohmann::json::array());

    // {"type":"auction", ...}: what the lot card shows.
    nlohmann::json snapshot(RoomTime now) const;
    // The last lines, oldest first.
    nlohmann::json lines() const;

    // Summaries told so far: each is the end of an auction.
    uint64_t auctions_ended() const { return auctions_ended_; }
    // Milliseconds of cool-down left (0 when none).
    int64_t cooldown_left_ms(RoomTime now) const;

private:
    enum class Phase { Idle, Starting, Bidding, Sold, Passed, Cooling };
    struct Bid {
        std::string bidder;
        int amount;
        int64_t wall_ms;
        bool absentee = false;  // the house's bid for an absentee maximum
    };

    void tick(RoomTime now) { last_tick_ms_ = now.steady_ms; }

    RoomTiming timing_;
    Phase phase_ = Phase::Idle;
    bool has_lot_ = false;
    std::optional<int> number_;
    std::string description_;
    int start_bid_ = 0;
    int high_bid_ = 0;
    std::string high_bidder_;     // empty: nobody has bid yet (or the house's bid, until a call names it)
    bool high_absentee_ = false;  // the high bid is the house's for an absentee maximum
    bool paused_ = false;         // the auctioneer has stopped the clock
    int64_t paused_left_ms_ = 0;  // of the next call, when the clock stopped
    std::optional<int> min_next_bid_;
    int call_ = 0;  // calls made since the lot came up or the last bid
    std::deque<Bid> history_;
    std::optional<int64_t> last_tick_ms_;
    int64_t cooling_until_ms_ = 0;
    nlohmann::json result_;  // the last lot's outcome, or null
    nlohmann::json summary_ = nlohmann::json::array();
    std::deque<nlohmann::json> lines_;
    uint64_t auctions_ended_ = 0;
};

}  // namespace wg::web
