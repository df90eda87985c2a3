// The demo: simulated bidders and a house operator who opens the auction
// when the room has been quiet, all ordinary host sessions in the room.
#include "wgserver/demo/demo_director.h"

#include <array>

#include "gavry/host/host.h"
#include "wgserver/net/console.h"

namespace wg::demo {

namespace {

constexpr std::array<const char*, 8> NAMES = {"Bidder_Ann", "Bidder_Bob",  "Bidder_Cleo", "Bidder_Dev",
                                              "Bidder_Eve", "Bidder_Finn", "Bidder_Gus",  "Bidder_Hana"};

// The demo's sessions carry the hidden mark: no advertisement at log-on.
constexpr uint32_t BIDDER_FLAGS = HOST_FLAG_HIDDEN;
constexpr uint32_t HOUSE_FLAGS = HOST_FLAG_HIDDEN | HOST_FLAG_OPERATOR;

}  // namespace

std::vector<std::string> DemoDirector::bidder_names(unsigned count) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < count && i < NAMES.size(); ++i) names.emplace_back(NAMES[i]);
    return names;
}

DemoDirector::DemoDirector(boost::asio::io_context& io, DemoHost& host, DemoSettings settings, char prefix)
    : io_(io), host_(host), settings_(settings), prefix_(prefix), house_timer_(io) {}

DemoDirector::~DemoDirector() { stop(); }

void DemoDirector::start() {
    uint32_t base = settings_.seed ? *settings_.seed
                                   : static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    unsigned index = 0;
    for (const std::string& name : bidder_names(settings_.bidders)) {
        // One stream per bidder, all from the one seed.
        std::seed_seq seq{base, index++};
        std::array<uint32_t, 1> seed{};
        seq.generate(seed.begin(), seed.end());
        Bidder bidder;
        bidder.logic = std::make_unique<DemoBidder>(name, seed[0], prefix_);
        auto channel = host_.demo_log_on(name, BIDDER_FLAGS);
        if (!channel) {
            live::console_line("demo: no free channel for " + name);
            break;
        }
        bidder.channel = *channel;
        bidder.timer = std::make_unique<boost::asio::steady_timer>(io_);
        bidders_.push_back(std::move(bidder));
    }
    for (Bidder& bidder : bidders_) arm(bidder);
    house_ = host_.demo_log_on(HOUSE_ID, HOUSE_FLAGS);
    if (!house_) live::console_line("demo: no free channel for the house operator");
    // The first try comes soon after start-up, so a visitor need not wait long.
    last_room_text_ = std::chrono::steady_clock::now() - std::chrono::seconds(settings_.start_every) +
                      std::chrono::seconds(settings_.first_start);
    arm_house();
    live::console_line("demo: " + std::to_string(bidders_.size()) + " simulated bidders in the auction room" +
                       (settings_.seed ? ", seed " + std::to_string(*settings_.seed) : std::string()));
}

void DemoDirector::stop() {
    if (stopped_) return;
    stopped_ = true;
    house_timer_.cancel();
    for (Bidder& bidder : bidders_)
        if (bidder.timer) bidder.timer->cancel();
}

void DemoDirector::text(int16_t channel, std::string_view text) {
    // The house hears everything the room is told; what a bidder alone is
    // told (a refused bid) says nothing about the room.
    if (house_ && channel == *house_) last_room_text_ = std::chrono::steady_clock::now();
    for (Bidder& bidder : bidders_)
        if (bidder.channel == channel) bidder.logic->observe(text);
}

void DemoDirector::session_ended(int16_t channel) {
    if (stopped_) return;
    for (Bidder& bidder : bidders_) {
        if (bidder.channel != channel) continue;
        // The channel may soon be someone else's: nothing more is typed there.
        bidder.channel = -1;
        come_back(bidder);
        return;
    }
    if (house_ && *house_ == channel) {
        house_.reset();
        house_comes_back();
    }
}

// The pause is the room's own pace, the quiet the house waits for: the room
// sees the kick take effect, and the demo is whole again before long.
void DemoDirector::come_back(Bidder& bidder) {
    bidder.timer->expires_after(std::chrono::seconds(settings_.start_every));
    bidder.timer->async_wait([this, &bidder](const boost::system::error_code& ec) {
        if (ec || stopped_) return;
        std::optional<int16_t> channel = host_.demo_log_on(bidder.logic->name(), BIDDER_FLAGS);
        if (!channel) {
            come_back(bidder);
            return;
        }
        bidder.channel = *channel;
        live::console_line("demo: " + bidder.logic->name() + " is back in the auction room");
        arm(bidder);
    });
}

void DemoDirector::house_comes_back() {
    house_timer_.expires_after(std::chrono::seconds(settings_.start_every));
    house_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec || stopped_) return;
        house_ = host_.demo_log_on(HOUSE_ID, HOUSE_FLAGS);
        if (!house_) {
            house_comes_back();
            return;
        }
        live::console_line(std::string("demo: ") + HOUSE_ID + " is back in the auction room");
        arm_house();
    });
}

void DemoDirector::arm(Bidder& bidder) {
    bidder.timer->expires_after(std::chrono::seconds(bidder.logic->next_pause()));
    bidder.timer->async_wait([this, &bidder](const boost::system::error_code& ec) {
        // A wait already done when the bidder was removed: its come-back waits instead.
        if (ec || stopped_ || bidder.channel < 0) return;
        if (auto line = bidder.logic->maybe_bid()) host_.demo_type(bidder.channel, *line);
        arm(bidder);
    });
}

void DemoDirector::arm_house() {
    if (!house_) return;
    // Looks again when the quiet would be long enough.
    auto due = last_room_text_ + std::chrono::seconds(settings_.start_every);
    auto now = std::chrono::steady_clock::now();
    house_timer_.expires_after(due > now ? due - now : std::chrono::seconds(settings_.start_every));
    house_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec || stopped_ || !house_) return;
        auto quiet = std::chrono::steady_clock::now() - last_room_text_;
        if (quiet >= std::chrono::seconds(settings_.start_every) && !house_turn()) return;
        arm_house();
    });
}

bool DemoDirector::house_turn() {
    const uint64_t ended = host_.auctions_ended();
    if (ended > reloaded_after_) {
        // The last auction sold what it could: once it has cooled down the
        // catalogue comes back whole, so the demo never runs dry.
        if (auto left = host_.cooldown_left(); left > std::chrono::milliseconds(0)) {
            house_timer_.expires_after(left + std::chrono::seconds(1));
            house_timer_.async_wait([this](const boost::system::error_code& ec) {
                if (ec || stopped_ || !house_) return;
                if (house_turn()) arm_house();
            });
            return false;
        }
        host_.demo_type(*house_, "AUCTION RELOAD");
        reloaded_after_ = ended;
    }
    // Refused while an auction runs or cools down, which is harmless.
    host_.demo_type(*house_, "AUCTION START");
    last_room_text_ = std::chrono::steady_clock::now();
    return true;
}

}  // namespace wg::demo
