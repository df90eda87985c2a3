// The demo: simulated bidders and a house operator who opens the auction
// when the room has been quiet, all ordinary host sessions in the room.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/demo/demo_bidder.h"
#include "wgserver/demo/demo_settings.h"

namespace wg::demo {

// What the demo asks of the server: sessions that log on and type.
class DemoHost {
public:
    virtual ~DemoHost() = default;
    // Logs a session on with `flags` and brings it into the auction room;
    // nothing when no channel is free.
    virtual std::optional<int16_t> demo_log_on(std::string_view user_id, uint32_t flags) = 0;
    // Types a line at the session's channel, as a user would.
    virtual void demo_type(int16_t channel, std::string_view line) = 0;
    // How many auctions have ended (their summaries told) since start-up,
    // and how much of the last one's cool-down is left.
    virtual uint64_t auctions_ended() const = 0;
    virtual std::chrono::milliseconds cooldown_left() const = 0;
};

inline constexpr const char* HOUSE_ID = "House";

class DemoDirector {
public:
    DemoDirector(boost::asio::io_context& io, DemoHost& host, DemoSettings settings, char prefix = '/');
    ~DemoDirector();
    DemoDirector(const DemoDirector&) = delete;
    DemoDirector& operator=(const DemoDirector&) = delete;

    // Logs the bidders and the house on and starts their timers.
    void start();
    void stop();

    // What the server hands the demo's sessions: text the room or the user
    // was told (text output and client message texts alike).
    void text(int16_t channel, std::string_view text);
    // The server ended one of the demo's sessions (an operator's /kick): its
    // place is filled again after a while, by the same name.
    void session_ended(int16_t channel);

    static std::vector<std::string> bidder_names(unsigned count);

private:
    struct Bidder {
        std::unique_ptr<DemoBidder> logic;
        int16_t channel = -1;
        std::unique_ptr<boost::asio::steady_timer> timer;
    };

    void arm(Bidder& bidder);
    void arm_house();
    // Logs the bidder or the house on again once the pause is over (later
    // still while no channel is free or the name is on).
    void come_back(Bidder& bidder);
    void house_comes_back();
    // The house's move once the room has been quiet: reload the catalogue
    // after an auction has ended and cooled down, then start one. False
    // when it waits for the cool-down instead (the timer is armed for it).
    bool house_turn();

    boost::asio::io_context& io_;
    DemoHost& host_;
    DemoSettings settings_;
    char prefix_;
    std::vector<Bidder> bidders_;
    std::optional<int16_t> house_;
    boost::asio::steady_timer house_timer_;
    std::chrono::steady_clock::time_point last_room_text_;
    uint64_t reloaded_after_ = 0;  // the auctions ended when the house last reloaded
    bool stopped_ = false;
};

}  // namespace wg::demo
