// The auction commands: START, RELOAD, bid, current, debug, items.
#include "gavry/engine/commands.h"

#include "gavry/chat/delivery.h"
#include "gavry/engine/absentee.h"
#include "gavry/engine/auction_clock.h"
#include "gavry/engine/catalogue.h"
#include "gavry/engine/desk.h"
#include "gavry/host/host.h"
#include "gavry/shell/messages.h"
#include "gavry/shell/options.h"
#include "gavry/shell/startup.h"
#include "gavry/shell/text.h"

namespace {

// Starts an auction, reloads the items, takes bids and prints listings, working on the shared
// catalogue and auction_state. START hands over to the timer steps, so no lot is opened here. A
// bid is checked against the state, the pause and the standing bid, then recorded through
// accept_bid and told to the room, after which the absentee maxima get their turn. The listings
// read the same records without changing them.
constexpr int16_t LISTED_ITEMS_MAX = 51;  // indices 0 to 50

constexpr const char* START_REPLY = " ";
constexpr const char* RELOAD_REFUSED = "You must wait for the auction to end before reloading\r";
constexpr const char* RELOAD_DONE = "%d items loaded\r";
constexpr const char* LIST_OVERFLOW = "\r     . . . for a complete list, see the sysop . . .\r";
constexpr const char* DEBUG_PLAYER = "PLAYER:\r";
constexpr const char* DEBUG_FLAGS = "  flags = %d\r";
constexpr const char* DEBUG_GAME = "GAME RECORD:\r";
constexpr const char* DEBUG_STATE = "  state=%d\r";
constexpr const char* DEBUG_CLOCK = "  clock=%d\r";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool item_under_hammer() { return auction_state.state == BIDDING && auction_state.item_index != -1; }

}  // namespace

// Reading stops at the first character that is not a digit, so "150abc" gives 150, while "-5" and
// "abc" are refused. On false, amount keeps its old value.
bool parse_bid_amount(const char* word, int16_t& amount) {
    if (word == nullptr || !is_digit(word[0])) return false;
    long value = 0;
    for (const char* at = word; is_digit(*at); ++at) {
        value = value * 10 + (*at - '0');
        // Testing after each digit also keeps a very long word from overflowing the long.
        if (value > HOST_NUMBER_MAX) return false;  // above the 16-bit range: refused, not wrapped
    }
    amount = static_cast<int16_t>(value);
    return true;
}

void start_command() {
    switch (static_cast<AuctionStateNumber>(auction_state.state)) {
    case IDLE:
        if (catalogue.item_count == 0) {
            host_format_message(NOAUCT);
            break;
        }
        // This moves the state to NEXT_ITEM and arms the timer, so the STARTED message reaches the
        // room before the first lot, which comes two seconds later.
        start_auction();
        format_with_character<STARTED_PREFIXES>(STARTED, prefix_arg());
        broadcast_to_room();
        host_print(START_REPLY);
        break;
    case BIDDING:
        host_format_message(RUNNING, prefix_arg());
        break;
    case CLOSED:
        host_format_message(JUSTDONE);
        break;
    case NEXT_ITEM:
        break;  // the auction goes on; the reply is empty
    }
}

void reload_command() {
    // A reload frees the item array, which the calls and bids on an open lot still index.
    if (auction_state.state == BIDDING) {
        host_print(RELOAD_REFUSED);
        return;
    }
    // The items are read anew, so winners and sold prices are lost, along with withdrawal marks
    // and absentee maxima.
    reload_catalogue();
    host_print(RELOAD_DONE, catalogue.item_count);
}

void items_command() {
    host_format_message(LISTHDR);
    if (catalogue.item_count == 0) {
        host_format_message(NOAUCT);
        host_format_message(LISTFTR);
        return;
    }
    for (int16_t index = 0; index < catalogue.item_count && index < LISTED_ITEMS_MAX; ++index) {
        const AuctionItem& item = catalogue.item_array[index];
        // A withdrawn lot has no winner, so without this test first it would be listed as still to
        // come.
        if (lot_withdrawn(index)) {
            host_format_message(LISTWDRN, item.number, item.description);
        } else if (item_sold(item)) {
            host_format_message(LISTSOLD, item.number, item.description, item.sold_price, item.winner);
        } else if (auction_state.state == BIDDING && index == auction_state.item_index) {
            host_format_message(LISTCUR, item.number, item.description, auction_state.high_bid, shown_high_bidder());
        } else {
            host_format_message(LISTITEM, item.number, item.description, item.start_bid);
        }
    }
    if (catalogue.item_count >= LISTED_ITEMS_MAX) host_print(LIST_OVERFLOW);
    host_format_message(LISTFTR);
}

void current_command() {
    if (!item_under_hammer()) {
        host_format_message(NOAUCT);
        return;
    }
    const AuctionItem& item = catalogue.item_array[auction_state.item_index];
    host_format_message(CURITEM, item.number, item.description, auction_state.high_bid, shown_high_bidder());
}

void bid_command() {
    if (host_word_count() < 2) {
        host_format_message(BIDUSAGE, prefix_arg());
        return;
    }
    // Tested before the general refusal below, so that a bidder in the cooling period is told the
    // clock count instead of NOAUCT.
    if (auction_state.state == CLOSED) {
        host_format_message(COOLING, auction_state.clock);
        return;
    }
    if (!item_under_hammer()) {
        host_format_message(NOAUCT);
        return;
    }
    int16_t amount = 0;
    if (!parse_bid_amount(host_words()[1], amount)) {
        host_format_message(BIDUSAGE, prefix_arg());
        return;
    }
    if (desk_state.paused) {
        host_format_message(PAUSEBID);
        return;
    }
    // The marker name tells a starting price from a real bid. With a start of 100, a first bid of
    // 100 is taken; after it another 100 is refused and 101 is enough.
    const bool nobody_bid = equals_ignore_case(auction_state.high_bidder, STARTING_BID);
    // The comparison is with the standing bid alone: min_next_bid is a suggestion in the calls,
    // not a limit.
    if (amount < auction_state.high_bid || (amount == auction_state.high_bid && !nobody_bid)) {
        host_format_message(LOWBID, amount, auction_state.high_bid);
        return;
    }
    // Recorded first, because the message below reads the new bidder and amount back from
    // auction_state.
    accept_bid(amount, text_or_empty(host_current_user_id()), 0);  // cut to 29 characters
    host_format_message(NEWBID, auction_state.high_bidder, auction_state.high_bid);
    broadcast_to_room();
    // Runs after the broadcast, so the room hears the member's bid before any house bid that tops
    // it.
    settle_absentee_bids();
    host_clear_output();
}

void debug_command() {
    host_print(DEBUG_PLAYER);
    // Without a current flags record, 0 is printed.
    host_print(DEBUG_FLAGS, current_flags != nullptr ? *current_flags : static_cast<int16_t>(0));
    host_print(DEBUG_GAME);
    host_print(DEBUG_STATE, auction_state.state);
    host_print(DEBUG_CLOCK, auction_state.clock);
}
