// The auction room as the server last told it.
#include "wgserver/web/room_state.h"

#include <algorithm>

namespace wg::web {

namespace {

using nlohmann::json;

// A missing field, a null or a value of another type gives the fallback, so a sparse event does
// not throw here.
int int_of(const json& event, const char* field, int fallback = 0) {
    auto it = event.find(field);
    return it != event.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// Null and missing fields both read as empty text, which the rest of the class takes to mean
// "nobody" or "unknown".
std::string text_of(const json& event, const char* field) {
    auto it = event.find(field);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Indexed by the numeric value of Phase without a bounds check: the names must stay in the order
// of the enumerators, and a new phase needs its name here.
const char* phase_name(int phase) {
    static const char* const names[] = {"idle", "starting", "bidding", "sold", "passed", "cooling"};
    return names[phase];
}

}  // namespace

// Folds one server event into the state that snapshot() later reports. Events with other names
// fall through and change nothing. Times come from the caller: the steady clock for countdowns,
// the wall clock for what the page shows as a time.
void RoomState::apply(const json& event, RoomTime now) {
    if (!event.is_object()) return;
    const std::string name = text_of(event, "event");
    if (name == "STARTED") {
        // The last auction's summary is left in place; it is replaced only when the next SUMHDR
        // arrives.
        phase_ = Phase::Starting;
        paused_ = false;
        has_lot_ = false;
        result_ = nullptr;
        last_tick_ms_.reset();
    } else if (name == "ITEMUP") {
        phase_ = Phase::Bidding;
        has_lot_ = true;
        // The event's number is not taken from here; it stays unknown, and null for the page,
        // until learn() sees a listing of this lot.
        number_.reset();
        description_ = text_of(event, "description");
        start_bid_ = high_bid_ = int_of(event, "start_bid");
        high_bidder_.clear();
        min_next_bid_.reset();
        call_ = 0;
        history_.clear();
        result_ = nullptr;
        tick(now);
    } else if (name == "NEWBID") {
        // A bid that arrives outside bidding is dropped, so it cannot alter the price of a lot
        // already sold or passed.
        if (phase_ != Phase::Bidding) return;
        high_bid_ = int_of(event, "high_bid");
        high_bidder_ = text_of(event, "high_bidder");
        high_absentee_ = false;
        call_ = 0;  // the calls start again; the next tick stays where it was
        history_.push_back({high_bidder_, high_bid_, now.wall_ms});
        if (history_.size() > MAX_HISTORY) history_.pop_front();
    } else if (name == "ABSBID") {
        if (phase_ != Phase::Bidding) return;
        high_bid_ = int_of(event, "high_bid");
        high_bidder_.clear();  // the room hears "an absentee bidder"
        high_absentee_ = true;
        call_ = 0;
        // The empty bidder together with the absentee flag lets the page tell this entry from a
        // named one without learning who bid.
        history_.push_back({"", high_bid_, now.wall_ms, true});
        if (history_.size() > MAX_HISTORY) history_.pop_front();
    } else if (name == "RETRACTED") {
        if (phase_ != Phase::Bidding) return;
        high_bid_ = int_of(event, "high_bid");
        high_bidder_ = text_of(event, "high_bidder");  // null before any bid: empty
        high_absentee_ = false;
        call_ = 0;
        // Takes back the newest entry only; the price and bidder now standing come from the event,
        // not from the history.
        if (!history_.empty()) history_.pop_back();
    } else if (name == "PAUSED") {
        paused_ = true;
        // Keeps the time left rather than a deadline, since the clock runs on during a pause. With
        // 10-second calls, a last tick at 50000 and a pause at 54000, 6000 ms are left.
        paused_left_ms_ =
            last_tick_ms_ ? std::max<int64_t>(0, *last_tick_ms_ + 1000 * int64_t{timing_.call_seconds} - now.steady_ms)
                          : 0;
    } else if (name == "RESUMED") {
        paused_ = false;
        // The next call comes with the time it had left.
        if (last_tick_ms_) last_tick_ms_ = now.steady_ms + paused_left_ms_ - 1000 * int64_t{timing_.call_seconds};
    } else if (name == "WITHDRAWN") {
        phase_ = Phase::Passed;
        // Shares the Passed phase with a lot nobody bid on; the "withdrawn" flag is what tells the
        // two apart.
        result_ = {{"sold", false}, {"withdrawn", true}, {"description", text_of(event, "description")}};
        tick(now);
    } else if (name == "SUMWDRN") {
        summary_.push_back(
            {{"winner", ""}, {"description", text_of(event, "description")}, {"sold_price", 0}, {"withdrawn", true}});
    } else if (name == "CALL" || name == "PATTER") {
        // Set again on each call, so a state that missed the ITEMUP still ends up in bidding, with
        // the lot filled in below.
        phase_ = Phase::Bidding;
        // A page that came in before the lot did still learns what is up.
        if (!has_lot_ || description_ != text_of(event, "description")) {
            has_lot_ = true;
            description_ = text_of(event, "description");
            // Number and bids belonged to the former lot, so neither may carry over to the new
            // description.
            number_.reset();
            history_.clear();
        }
        high_bid_ = int_of(event, "high_bid");
        if (event.contains("high_bidder") && event["high_bidder"].is_string())
            high_bidder_ = event["high_bidder"].get<std::string>();
        else
            high_bidder_.clear();
        high_absentee_ = event.value("absentee", false);
        min_next_bid_ = int_of(event, "min_next_bid");
        // A patter message stands for the call it replaces.
        call_ = name == "CALL" ? int_of(event, "call", call_ + 1) : std::min(call_ + 1, CALLS);
        tick(now);
    } else if (name == "SOLD") {
        phase_ = Phase::Sold;
        result_ = {{"sold", true},
                   {"winner", text_of(event, "winner")},
                   {"price", int_of(event, "sold_price")},
                   {"description", text_of(event, "description")}};
        // The final price and winner also replace the high bid, so the lot and the result in a
        // snapshot agree.
        high_bidder_ = text_of(event, "winner");
        high_bid_ = int_of(event, "sold_price");
        tick(now);
    } else if (name == "NOBIDS") {
        phase_ = Phase::Passed;
        result_ = {{"sold", false}, {"description", has_lot_ ? json(description_) : json(nullptr)}};
        tick(now);
    } else if (name == "SUMHDR") {
        // Opens the summary: the list is emptied here, and the SUMLINE and SUMWDRN events that
        // follow fill it one lot at a time. The last lot's result stays until the next auction
        // starts.
        phase_ = Phase::Cooling;
        has_lot_ = false;
        history_.clear();
        summary_ = json::array();
        last_tick_ms_.reset();
        ++auctions_ended_;
        // The first cool-down tick comes COOLDWN seconds after the summary,
        // then COOLDWN more, a call interval apart.
        cooling_until_ms_ =
            now.steady_ms + int64_t{1000} * timing_.cooldown_ticks * (1 + int64_t{timing_.call_seconds});
    } else if (name == "SUMLINE") {
        summary_.push_back({{"winner", text_of(event, "winner")},
                            {"description", text_of(event, "description")},
                            {"sold_price", int_of(event, "sold_price")}});
    }
}

// Takes the lot number from a listing, which the auction events do not supply. The description
// must match the lot that is up, or a listing of another lot would give it the wrong number.
void RoomState::learn(const json& event) {
    const std::string name = text_of(event, "event");
    if ((name != "CURITEM" && name != "LISTCUR") || !has_lot_) return;
    if (text_of(event, "description") == description_) number_ = int_of(event, "number");
}

void RoomState::add_line(std::string kind, std::string from, std::string text, RoomTime now, json events) {
    lines_.push_back({{"kind", std::move(kind)},
                      {"from", std::move(from)},
                      {"text", std::move(text)},
                      {"at", now.wall_ms},
                      {"events", std::move(events)}});
    // Drops the oldest line, so a long-running room holds at most MAX_LINES.
    if (lines_.size() > MAX_LINES) lines_.pop_front();
}

int64_t RoomState::cooldown_left_ms(RoomTime now) const {
    if (phase_ != Phase::Cooling) return 0;
    return std::max<int64_t>(0, cooling_until_ms_ - now.steady_ms);
}

// Builds the page's full picture from the stored state without changing it, turning stored
// instants into milliseconds left as of `now`, so the page needs no clock in common with the
// server.
json RoomState::snapshot(RoomTime now) const {
    Phase phase = phase_;
    // No event marks the end of the cool-down here, so the idle phase is worked out from the time;
    // phase_ itself stays Cooling until another event moves it.
    if (phase == Phase::Cooling && now.steady_ms >= cooling_until_ms_) phase = Phase::Idle;
    json state = {{"type", "auction"},
                  {"phase", phase_name(static_cast<int>(phase))},
                  {"calls", CALLS},
                  {"call_seconds", timing_.call_seconds}};
    if (has_lot_) {
        // Unknown values go out as null rather than 0 or empty text, so the page can tell "not
        // known yet" from a real value.
        state["lot"] = {{"number", number_ ? json(*number_) : json(nullptr)},
                        {"description", description_},
                        {"start_bid", start_bid_}};
        state["high_bid"] = high_bid_;
        state["high_bidder"] = high_bidder_.empty() ? json(nullptr) : json(high_bidder_);
        state["absentee"] = high_absentee_;
        state["min_next_bid"] = min_next_bid_ ? json(*min_next_bid_) : json(nullptr);
        state["call"] = call_;
    } else {
        state["lot"] = nullptr;
    }
    json history = json::array();
    for (const Bid& bid : history_) {
        json entry = {{"bidder", bid.bidder}, {"amount", bid.amount}, {"at", bid.wall_ms}};
        // Present only when true; a page reading the history must take a missing key as false.
        if (bid.absentee) entry["absentee"] = true;
        history.push_back(std::move(entry));
    }
    state["history"] = std::move(history);
    state["result"] = result_;
    state["summary"] = summary_;
    state["paused"] = paused_;
    // The next call comes a call interval after the last; a bid does not move it.
    if (paused_)
        state["next_call_in_ms"] = paused_left_ms_;
    else if (last_tick_ms_ && (phase == Phase::Bidding || phase == Phase::Sold || phase == Phase::Passed))
        state["next_call_in_ms"] =
            std::max<int64_t>(0, *last_tick_ms_ + 1000 * int64_t{timing_.call_seconds} - now.steady_ms);
    else
        state["next_call_in_ms"] = nullptr;
    // Uses the local phase, so once the time is up the page gets "idle" with null, not "cooling"
    // with 0.
    state["cooldown_left_ms"] = phase == Phase::Cooling ? json(cooldown_left_ms(now)) : json(nullptr);
    return state;
}

// Copies the kept lines, oldest first, into an array the caller owns; later lines do not change
// it.
json RoomState::lines() const {
    json out = json::array();
    for (const json& line : lines_) out.push_back(line);
    return out;
}

}  // namespace wg::web
