// A simulated bidder: reads what the auction room is told, now and then bids.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace wg::demo {

// Knows the auction only from the room's text, read loosely: "opens at N"
// starts an item, "NAME bids N" and "N from NAME" move the high bid, "SOLD"
// and "Passed" end the item. Text laid out otherwise only makes it bid less
// cleverly: with no high bid seen, it bids above the last amount it saw.
class DemoBidder {
public:
    DemoBidder(std::string name, uint32_t seed, char prefix = '/');

    const std::string& name() const { return name_; }

    // Text the room was told (lines end in CR).
    void observe(std::string_view text);

    // Asked every few seconds: the line to type, if it bids now.
    std::optional<std::string> maybe_bid();

    // Seconds until it is asked again, a few at random.
    int next_pause();

    // For tests and the console.
    bool item_open() const { return item_open_; }
    int high_bid() const { return high_; }
    const std::string& high_bidder() const { return high_bidder_; }

private:
    void observe_line(std::string_view line);
    void item_up(int opening);

    std::string name_;
    char prefix_;
    std::mt19937 random_;
    bool item_open_ = false;
    int high_ = 0;  // the bid to beat
    std::string high_bidder_;
    int budget_ = 0;           // what this item is worth to this bidder
    int last_amount_ = 0;      // the last amount seen in any line
    bool understood_ = false;  // an item or a bid was recognised once
};

}  // namespace wg::demo
