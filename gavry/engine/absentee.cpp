// Absentee bids: the maxima left with the auctioneer and the house's bids for them.
#include "gavry/engine/absentee.h"

#include <cstring>

#include "gavry/chat/delivery.h"
#include "gavry/engine/catalogue.h"
#include "gavry/engine/desk.h"
#include "gavry/host/host.h"
#include "gavry/shell/messages.h"
#include "gavry/shell/options.h"
#include "gavry/shell/text.h"

AbsenteeBook absentee_book;

namespace {

constexpr uint32_t OPERATOR_FLAGS = HOST_FLAG_OPERATOR | HOST_FLAG_SYSOP;

const char* word(int16_t index) { return text_or_empty(host_words()[index]); }

bool nobody_bid() { return std::strcmp(auction_state.high_bidder, STARTING_BID) == 0; }

// The least bid the room accepts now, worked out wide: the opening price
// before the first bid, one above the high bid after it.
long least_accepted() { return nobody_bid() ? auction_state.high_bid : auction_state.high_bid + 1L; }

int16_t find_maximum(int16_t lot, const char* holder) {
    for (int16_t i = 0; i < absentee_book.count; ++i) {
        const AbsenteeBid& bid = absentee_book.bids[i];
        if (bid.lot == lot && equals_ignore_case(bid.holder, holder)) return i;
    }
    return -1;
}

void remove_at(int16_t position) {
    const int16_t after = static_cast<int16_t>(absentee_book.count - position - 1);
    if (after > 0) {
        std::memmove(&absentee_book.bids[position], &absentee_book.bids[position + 1],
                     sizeof(AbsenteeBid) * static_cast<std::size_t>(after));
    }
    --absentee_book.count;
}

// The strongest maximum on `lot` that may bid now: the highest, the earlier
// of two equal ones; `other_than` (when not null) leaves out one holder's.
int16_t strongest(int16_t lot, long least, const char* other_than) {
    int16_t best = -1;
    for (int16_t i = 0; i < absentee_book.count; ++i) {
        const AbsenteeBid& bid = absentee_book.bids[i];
        if (bid.lot != lot || bid.amount < least) continue;
        if (other_than != nullptr && equals_ignore_case(bid.holder, other_than)) continue;
        if (best < 0 || bid.amount > absentee_book.bids[best].amount) best = i;
    }
    return best;
}

void list_maxima() {
    const bool all = (host_current_session()->flags & OPERATOR_FLAGS) != 0;
    const char* user = text_or_empty(host_current_user_id());
    bool any = false;
    for (int16_t i = 0; i < absentee_book.count; ++i) {
        const AbsenteeBid& bid = absentee_book.bids[i];
        if (!all && !equals_ignore_case(bid.holder, user)) continue;
        const AuctionItem& item = catalogue.item_array[bid.lot];
        host_format_message(MAXLINE, item.number, item.description, bid.amount, bid.holder);
        any = true;
    }
    if (!any) host_format_message(MAXNONE);
}

}  // namespace

void clear_absentee_book() { absentee_book.count = 0; }

void drop_lot_maxima(int16_t lot) {
    for (int16_t i = absentee_book.count; i-- > 0;) {
        if (absentee_book.bids[i].lot == lot) remove_at(i);
    }
}

bool drop_maximum(int16_t lot, const char* holder) {
    const int16_t position = find_maximum(lot, holder);
    if (position < 0) return false;
    remove_at(position);
    return true;
}

void settle_absentee_bids() {
    if (!options.absentee || desk_state.paused || !lot_under_hammer()) return;
    const int16_t lot = auction_state.item_index;
    const long least = least_accepted();
    const int16_t winner = strongest(lot, least, nullptr);
    if (winner < 0) return;
    const AbsenteeBid& bid = absentee_book.bids[winner];
    const int16_t under = strongest(lot, least, bid.holder);
    const bool holder_stands = !nobody_bid() && equals_ignore_case(bid.holder, auction_state.high_bidder);
    long price = least;
    if (under >= 0) {
        // The saleroom rule: the earlier of two maxima wins at the later
        // one's amount, the later one at one more than the earlier.
        const long other = absentee_book.bids[under].amount;
        price = winner < under ? other : other + 1;
    } else if (holder_stands) {
        return;  // a maximum never bids against its own holder
    }
    const int16_t amount = static_cast<int16_t>(price);  // least <= price <= the winner's maximum
    accept_bid(amount, bid.holder, 1);
    host_format_message(ABSBID, amount);
    broadcast_to_room();
}

void max_command() {
    const int16_t words = host_word_count();
    if (words == 1) {
        list_maxima();
        return;
    }
    int16_t number = 0;
    if (words < 3 || !parse_whole_number(word(1), number)) {
        format_with_character<MAXUSAGE_PREFIXES>(MAXUSAGE, prefix_arg());
        return;
    }
    const int16_t lot = find_lot(number);
    if (lot < 0) {
        host_format_message(NOSUCHLOT, word(1));
        return;
    }
    if (!lot_available(lot)) {
        host_format_message(LOTGONE, number);
        return;
    }
    int16_t amount = 0;
    if (!parse_whole_number(word(2), amount) || amount < 0) {
        host_format_message(MAXAMOUNT, word(2));
        return;
    }
    const char* holder = text_or_empty(host_current_user_id());
    if (amount == 0) {
        host_format_message(drop_maximum(lot, holder) ? MAXOFF : MAXNOTSET, number);
        return;
    }
    const bool on_block = lot_under_hammer() && lot == auction_state.item_index;
    long least = catalogue.item_array[lot].start_bid;
    if (on_block) {
        least = !nobody_bid() && equals_ignore_case(holder, auction_state.high_bidder) ? auction_state.high_bid
                                                                                       : least_accepted();
    }
    if (amount < least) {
        host_format_message(MAXLOW, amount, number,
                            static_cast<int16_t>(least > HOST_NUMBER_MAX ? HOST_NUMBER_MAX : least));
        return;
    }
    const int16_t existing = find_maximum(lot, holder);
    if (existing < 0 && absentee_book.count == ABSENTEE_BIDS_MAX) {
        host_format_message(MAXFULL);
        return;
    }
    // A changed maximum goes to the back: it is as early as its change.
    if (existing >= 0) remove_at(existing);
    AbsenteeBid& bid = absentee_book.bids[absentee_book.count++];
    bid.lot = lot;
    bid.amount = amount;
    copy_field(bid.holder, holder);
    if (on_block) settle_absentee_bids();  // the room hears any bid first; the reply follows
    host_format_message(MAXSET, amount, number);
}
