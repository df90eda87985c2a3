// The auctioneer's desk: pause, resume, withdraw, retract and the next lot.
#include "gavry/engine/desk.h"

#include <cstring>

#include "gavry/chat/delivery.h"
#include "gavry/engine/absentee.h"
#include "gavry/engine/auction_clock.h"
#include "gavry/engine/catalogue.h"
#include "gavry/host/host.h"
#include "gavry/records/sales_log.h"
#include "gavry/shell/messages.h"
#include "gavry/shell/options.h"
#include "gavry/shell/text.h"

// Lets the auctioneer steer the sale, and keeps the records that this needs: the open lot's
// accepted bids, the marks on lots and the place in the catalogue order. The commands change
// desk_state and auction_state between clock steps; a pause takes the pending step off the timer
// and resume arms it again. The clock asks take_next_lot for each new lot. Bids enter through
// accept_bid, which keeps the newest history entry and the standing high bid in agreement.
DeskState desk_state;
// Indexed by catalogue position; loading keeps at most MAX_ITEMS items, so each has its byte.
uint8_t lot_marks[MAX_ITEMS];

namespace {

// Between AUCTION START and the end of its last lot: the calls can be stopped.
bool auction_running() { return auction_state.state == BIDDING || auction_state.state == NEXT_ITEM; }

const char* word(int16_t index) { return text_or_empty(host_words()[index]); }

// The clock's pending step moved to `seconds` from now; while paused, the
// step that resuming will arm.
void restart_step(int16_t seconds) {
    if (desk_state.paused) {
        desk_state.seconds_left = seconds;
        return;
    }
    // Cancelled first, so that two pending steps never run the clock side by side.
    host_cancel_timer(auction_tick);
    host_call_after(seconds, auction_tick);
}

// Sets the standing bid alone. The call count and history are left to the caller, because
// accept_bid adds an entry where a retract removes one.
void stand_bid(int16_t amount, const char* bidder) {
    auction_state.high_bid = amount;
    copy_field(auction_state.high_bidder, bidder);
}

}  // namespace

void reset_lots() {
    // The indices held here would point at other items once a new catalogue is in place.
    desk_state.next_lot = -1;
    desk_state.resuming = 0;
    desk_state.resume_index = -1;
    clear_bid_history();
    std::memset(lot_marks, 0, sizeof lot_marks);
}

void clear_offered_marks() {
    // Clears one bit and keeps the other: a mark of 3 (withdrawn and offered) becomes 1.
    for (uint8_t& mark : lot_marks) mark = static_cast<uint8_t>(mark & ~LOT_OFFERED);
    desk_state.resuming = 0;
    desk_state.resume_index = -1;
}

void clear_bid_history() {
    desk_state.bid_count = 0;
    desk_state.history_cut = 0;
}

bool lot_under_hammer() { return auction_state.state == BIDDING && auction_state.item_index != -1; }

const char* shown_high_bidder() {
    const int16_t count = desk_state.bid_count;
    // The newest history entry is the standing bid, so its absentee flag says whose bid it is.
    // Once the lot is sold the state is no longer BIDDING, and the real name is returned.
    if (lot_under_hammer() && count > 0 && desk_state.bid_history[count - 1].absentee) return ABSENTEE_BIDDER;
    return auction_state.high_bidder;
}

bool lot_withdrawn(int16_t index) { return index >= 0 && index < MAX_ITEMS && (lot_marks[index] & LOT_WITHDRAWN) != 0; }

bool lot_available(int16_t index) {
    // The bounds come first and guard the array access, so -1 for no choice can be passed in.
    return index >= 0 && index < catalogue.item_count && !item_sold(catalogue.item_array[index]) &&
           !lot_withdrawn(index);
}

// Does not compare the amount with the standing bid; bid_command does that before calling. The
// pending timer step keeps its time, and only the call count starts over.
void accept_bid(int16_t amount, const char* bidder, int16_t absentee) {
    stand_bid(amount, bidder);
    auction_state.calls = 1;
    // At 64 entries the newest 63 move down one place, the count drops to 63, and the new bid
    // takes index 63.
    if (desk_state.bid_count == BID_HISTORY_MAX) {
        // The oldest bid makes room: a retract can no longer go back that far.
        std::memmove(&desk_state.bid_history[0], &desk_state.bid_history[1],
                     sizeof(AcceptedBid) * (BID_HISTORY_MAX - 1));
        --desk_state.bid_count;
        desk_state.history_cut = 1;
    }
    AcceptedBid& bid = desk_state.bid_history[desk_state.bid_count++];
    bid.amount = amount;
    bid.absentee = absentee;
    copy_field(bid.bidder, bidder);
}

// Suppose lot 1 was the last offered and 4 is chosen: 1 is saved as the place to resume and 4 is
// returned. The next call without a choice goes on from 2, and later passes over 4 because it is
// marked offered.
int16_t take_next_lot() {
    const int16_t chosen = desk_state.next_lot;
    // A choice is used up here even if its lot has since been sold or withdrawn; the catalogue
    // order then decides.
    desk_state.next_lot = -1;
    // The offered mark is not tested, so the auctioneer can bring back a lot that was passed
    // earlier.
    if (lot_available(chosen)) {
        // With several chosen lots in a row, the place saved at the first one stands; saving again
        // would make the order go on from a chosen lot.
        if (!desk_state.resuming) {
            desk_state.resume_index = auction_state.item_index;
            desk_state.resuming = 1;
        }
        lot_marks[chosen] = static_cast<uint8_t>(lot_marks[chosen] | LOT_OFFERED);
        return chosen;
    }
    // The catalogue order, from the last lot it offered; lots a chosen lot
    // went ahead of come up in turn.
    int16_t index = auction_state.item_index;
    if (desk_state.resuming) {
        index = desk_state.resume_index;
        desk_state.resuming = 0;
    }
    for (++index; index < catalogue.item_count; ++index) {
        if (lot_available(index) && (lot_marks[index] & LOT_OFFERED) == 0) {
            lot_marks[index] = static_cast<uint8_t>(lot_marks[index] | LOT_OFFERED);
            return index;
        }
    }
    return -1;
}

int16_t find_lot(int16_t number) {
    int16_t found = -1;
    for (int16_t index = 0; index < catalogue.item_count; ++index) {
        if (catalogue.item_array[index].number != number) continue;
        if (lot_available(index)) return index;
        // Remembers the first match that is gone, so next_command can answer LOTGONE for it and
        // keep NOSUCHLOT for an unknown number.
        if (found < 0) found = index;
    }
    return found;
}

// Unlike parse_bid_amount it accepts a sign and refuses trailing characters: "+7" gives 7 and
// "12a" fails. On false, value is left unchanged.
bool parse_whole_number(const char* text, int16_t& value) {
    if (text == nullptr) return false;
    const char* at = text;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    if (*at < '0' || *at > '9') return false;
    long wide = 0;
    for (; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') return false;
        wide = wide * 10 + (*at - '0');
        // 32768 may pass here because the sign is applied afterwards: "-32768" is in range, while
        // "32768" is refused below.
        if (wide > 32768) return false;
    }
    if (negative) wide = -wide;
    if (wide > HOST_NUMBER_MAX || wide < HOST_NUMBER_MIN) return false;
    value = static_cast<int16_t>(wide);
    return true;
}

void pause_command() {
    if (!auction_running()) {
        host_format_message(NOAUCT);
        return;
    }
    if (desk_state.paused) {
        host_format_message(ISPAUSED);
        return;
    }
    const int16_t left = host_cancel_timer(auction_tick);
    // A negative result means no time left was reported, so a full call interval is used for the
    // resume.
    desk_state.seconds_left = left >= 0 ? left : options.call_seconds;
    desk_state.paused = 1;
    host_format_message(PAUSED);
    broadcast_to_room();
}

void resume_command() {
    if (!desk_state.paused) {
        host_format_message(NOTPAUSED);
        return;
    }
    // Cleared before the settling below, which does nothing while the calls are paused.
    desk_state.paused = 0;
    host_call_after(desk_state.seconds_left, auction_tick);
    host_format_message(RESUMED);
    broadcast_to_room();
    settle_absentee_bids();
}

void withdraw_command() {
    if (!lot_under_hammer()) {
        host_format_message(NOAUCT);
        return;
    }
    const int16_t index = auction_state.item_index;
    const AuctionItem& item = catalogue.item_array[index];
    lot_marks[index] = static_cast<uint8_t>(lot_marks[index] | LOT_WITHDRAWN);
    // On record before the room hears it, as a sale is.
    log_sale(WITHDRAWAL_RECORD_FORMAT, static_cast<int>(item.number), item.description);
    host_format_message(WITHDRAWN, item.number, item.description);
    broadcast_to_room();
    drop_lot_maxima(index);
    clear_bid_history();
    // Makes the coming tick open another lot instead of calling this one. If the calls are paused,
    // that waits for the resume.
    auction_state.state = NEXT_ITEM;
    restart_step(options.call_seconds);
}

// After bids of 100 and 120, one retract restores the 100 with its bidder, and a second restores
// the starting price with the marker name.
void retract_command() {
    const int16_t count = desk_state.bid_count;
    // Without the bid before it (dropped for room), the last one cannot be taken back.
    if (!lot_under_hammer() || count == 0 || (count == 1 && desk_state.history_cut)) {
        host_format_message(NORETRACT);
        return;
    }
    const AcceptedBid taken = desk_state.bid_history[count - 1];
    desk_state.bid_count = static_cast<int16_t>(count - 1);
    // The house would bid that maximum again at once: it goes with its bid.
    if (taken.absentee) drop_maximum(auction_state.item_index, taken.bidder);
    if (desk_state.bid_count > 0) {
        const AcceptedBid& before = desk_state.bid_history[desk_state.bid_count - 1];
        stand_bid(before.amount, before.bidder);
    } else {
        stand_bid(catalogue.item_array[auction_state.item_index].start_bid, STARTING_BID);
    }
    // The restored bid gets a full run of calls, as a new one would.
    auction_state.calls = 1;
    host_format_message(RETRACTED, taken.amount, auction_state.high_bid, shown_high_bidder());
    broadcast_to_room();
    settle_absentee_bids();
}

// Works in any auction state. A choice made before START is kept, since start_auction leaves
// next_lot alone; after that lot the catalogue order begins at index 0.
void next_command() {
    int16_t number = 0;
    if (host_word_count() < 2 || !parse_whole_number(word(1), number)) {
        host_format_message(NEXTUSAGE, prefix_arg());
        return;
    }
    const int16_t index = find_lot(number);
    if (index < 0) {
        host_format_message(NOSUCHLOT, word(1));
        return;
    }
    if (!lot_available(index)) {
        host_format_message(LOTGONE, number);
        return;
    }
    // The lot being called still counts as available, so without this test it could be chosen to
    // follow itself.
    if (lot_under_hammer() && index == auction_state.item_index) {
        host_format_message(LOTUP, number);
        return;
    }
    // A later choice replaces an earlier one; the lot now open is not cut short.
    desk_state.next_lot = index;
    host_format_message(NEXTLOT, number, catalogue.item_array[index].description);
    broadcast_to_room();
}
