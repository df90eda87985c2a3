// The auctioneer: the timer-driven state machine.
#include "gavry/engine/auction_clock.h"

#include <cstdlib>
#include <cstring>

#include "gavry/chat/delivery.h"
#include "gavry/engine/absentee.h"
#include "gavry/engine/catalogue.h"
#include "gavry/engine/desk.h"
#include "gavry/host/host.h"
#include "gavry/records/award_mail.h"
#include "gavry/records/sales_log.h"
#include "gavry/shell/messages.h"
#include "gavry/shell/options.h"
#include "gavry/shell/startup.h"
#include "gavry/shell/text.h"

namespace {

// Runs the sale as a state machine on a host timer. start_auction arms the first auction_tick, and
// each tick does one step for the current state, then arms another while its delay is positive.
// NEXT_ITEM opens a lot, BIDDING calls it until it is sold or passed, and control returns to
// NEXT_ITEM until no lot is left. Then the summary goes out and CLOSED counts down to IDLE.
// Between ticks the bid and desk commands change the same auction_state, so a step reads the high
// bid and call number afresh.
constexpr int16_t START_DELAY_SECONDS = 2;  // a fixed 2, not CALLSEC
constexpr int16_t LAST_CALL = 7;
constexpr int16_t LAST_PATTER_CALL = 4;  // patter may replace CALL1 to CALL4 only
constexpr int PATTER_CHANCE = 3;         // patter when rand() % 3 == 2
constexpr int PATTER_DRAW = 2;
constexpr int PATTER_COUNT = 9;
constexpr int16_t MINIMUM_WITHOUT_BID = 50;  // the suggestion while high_bid is 0

AuctionItem& current_item() { return catalogue.item_array[auction_state.item_index]; }

// One BIDDING step: the call (or patter), or the sale or pass after the seventh.
void bidding_step() {
    AuctionItem& item = current_item();
    auction_state.min_next_bid = suggested_minimum(auction_state.high_bid, auction_state.calls);
    // Calls 1 to 7 are announced and the eighth step decides the lot, unless a bid in between has
    // set calls back to 1.
    if (auction_state.calls > LAST_CALL) {
        // next_item puts this marker in place of a name, so finding it here means that nobody has
        // bid, whatever the starting amount.
        if (std::strcmp(auction_state.high_bidder, STARTING_BID) == 0) {
            host_format_message(NOBIDS);
        } else {
            sell_item();
        }
        auction_state.state = NEXT_ITEM;
    } else {
        // Call 1 gives CALL1 and call 7 gives CALL7, so these message numbers must stay
        // consecutive, as must the nine from PATTER1.
        int16_t message = static_cast<int16_t>(CALL1 + auction_state.calls - 1);
        // The first number is drawn only when patter may be chosen, the second
        // only when it has been.
        if (auction_state.calls <= LAST_PATTER_CALL && std::rand() % PATTER_CHANCE == PATTER_DRAW) {
            message = static_cast<int16_t>(PATTER1 + std::rand() % PATTER_COUNT);
        }
        host_format_message(message, item.description, auction_state.high_bid, shown_high_bidder(),
                            auction_state.min_next_bid);
    }
    ++auction_state.calls;
    broadcast_to_room();
}

}  // namespace

// Raises the bid by a share that shrinks with each call: 100 gives 201 on call 1 (100/1 + 100 + 1)
// but 134 on call 3 (33 + 100 + 1).
int16_t suggested_minimum(int16_t high_bid, int16_t calls) {
    if (high_bid == 0) return MINIMUM_WITHOUT_BID;
    const long divisor = calls != 0 ? calls : 1;  // calls is never 0 in BIDDING
    const long wide = high_bid / divisor + high_bid + 1;
    if (wide > HOST_NUMBER_MAX) return HOST_NUMBER_MAX;
    if (wide < HOST_NUMBER_MIN) return HOST_NUMBER_MIN;
    return static_cast<int16_t>(wide);
}

void start_auction() {
    auction_state.clock = options.idle_clock;
    // The catalogue search steps forward before it looks, so -1 makes it begin at index 0.
    auction_state.item_index = -1;
    const int16_t channels = host_channel_count();
    for (int16_t channel = 0; channel < channels; ++channel) clear_channel_flags(channel);
    clear_offered_marks();
    auction_state.state = NEXT_ITEM;
    host_call_after(START_DELAY_SECONDS, auction_tick);
}

int16_t next_item() {
    // The catalogue order, skipping lots sold, withdrawn or offered already,
    // unless the auctioneer chose the next lot.
    const int16_t index = take_next_lot();
    if (index < 0) {
        auction_state.item_index = catalogue.item_count;
        return 0;
    }
    auction_state.item_index = index;
    auction_state.calls = 1;
    // The starting price stands as the high bid with no real bidder, which lets a first bid equal
    // it.
    auction_state.high_bid = current_item().start_bid;
    copy_field(auction_state.high_bidder, STARTING_BID);
    clear_bid_history();
    return 1;
}

// Message building, sending and rearming meet here, one step a tick. A sale also leaves
// call_seconds as the delay, so the next lot opens one interval after it.
void auction_tick() {
    int16_t delay = 0;
    host_select_messages(message_file);
    switch (static_cast<AuctionStateNumber>(auction_state.state)) {
    case BIDDING:
        bidding_step();
        delay = options.call_seconds;
        break;
    case NEXT_ITEM:
        if (next_item()) {
            host_format_message(ITEMUP, current_item().description, auction_state.high_bid);
            delay = options.call_seconds;
            auction_state.state = BIDDING;
        } else {
            auction_state.state = CLOSED;
            auction_state.clock = options.cool_down;
            end_summary();
            const int16_t channels = host_channel_count();
            for (int16_t channel = 0; channel < channels; ++channel) {
                if (in_auction_room(channel)) clear_channel_flags(channel);
            }
            auction_state.item_index = -1;
            delay = options.cool_down;
        }
        // After the close the buffer is empty: this carries LINEEND alone.
        broadcast_to_room();
        settle_absentee_bids();  // maxima left for the lot open its bidding
        break;
    case CLOSED:
        // With a cool_down of 3, the first wait is 3 seconds; the ticks then take the clock to 2,
        // 1 and 0, each waiting call_seconds, and the tick that reaches -1 goes to IDLE.
        --auction_state.clock;
        if (auction_state.clock >= 0) {
            delay = options.call_seconds;
        } else {
            auction_state.state = IDLE;
            auction_state.clock = options.idle_clock;
        }
        break;
    case IDLE:
        break;
    }
    // IDLE leaves the delay at 0, so the chain of ticks ends there until START arms it again.
    if (delay > 0) host_call_after(delay, auction_tick);
}

void sell_item() {
    AuctionItem& item = current_item();
    host_format_message(SOLD, auction_state.high_bidder, item.description, auction_state.high_bid);
    // A filled winner field is what item_sold tests, so this takes the lot out of later searches,
    // even at a price of 0.
    copy_field(item.winner, auction_state.high_bidder);
    item.sold_price = auction_state.high_bid;
    log_sale(SALE_RECORD_FORMAT, auction_state.high_bidder, static_cast<int>(item.number),
             static_cast<int>(auction_state.high_bid), item.description);
    mail_award(AWARDTXT, auction_state.high_bidder, item.contact);
    drop_lot_maxima(auction_state.item_index);
}

void end_summary() {
    host_format_message(SUMHDR);
    for (int16_t index = 0; index < catalogue.item_count; ++index) {
        const AuctionItem& item = catalogue.item_array[index];
        if (lot_withdrawn(index)) {
            host_format_message(SUMWDRN, item.description);
            continue;
        }
        // An unsold lot uses this line too, with the empty winner and zero price it was loaded
        // with.
        host_format_message(SUMLINE, item.winner, item.description, item.sold_price);
    }
    host_format_message(SUMFTR);
    broadcast_to_room();
}
