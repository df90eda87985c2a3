// Message numbers of the module's message file, by their catalogue names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "gavry/host/host.h"

enum MessageNumber : int16_t {
    ADVERT1 = 21,
    ADVERT2 = 22,
    NOACCESS = 23,
    OPERONLY = 24,
    STARTED = 25,
    ITEMUP = 26,
    JUSTDONE = 27,
    RUNNING = 29,
    LISTHDR = 30,
    LISTITEM = 31,
    LISTCUR = 32,
    LISTSOLD = 33,
    NOAUCT = 34,
    LISTFTR = 35,
    CURITEM = 36,
    NEWBID = 38,
    LOWBID = 39,
    BIDUSAGE = 40,
    CALL1 = 41,  // CALL1 + n - 1 is the n-th call, n from 1 to 7
    CALL7 = 47,
    SOLD = 48,
    NOBIDS = 49,
    PATTER1 = 50,  // PATTER1 + r, r from 0 to 8
    PATTER9 = 58,
    AWARDTXT = 60,
    SUMHDR = 61,
    SUMLINE = 62,
    SUMFTR = 63,
    AUCUSAGE = 64,
    AUCOFF = 66,
    AUCON = 67,
    COOLING = 69,
    HELPLINE = 70,
    AUCHELP = 71,
    LINEEND = 72,
    // The auctioneer's desk and absentee bids: messages a file written before
    // them may lack (the host then shows the message as missing).
    PAUSED = 73,
    RESUMED = 74,
    PAUSEBID = 75,
    WITHDRAWN = 76,
    RETRACTED = 77,
    NEXTLOT = 78,
    ISPAUSED = 80,
    NOTPAUSED = 81,
    NORETRACT = 82,
    NEXTUSAGE = 83,
    NOSUCHLOT = 84,
    LOTGONE = 85,
    LOTUP = 86,
    ABSBID = 87,
    MAXUSAGE = 88,
    MAXAMOUNT = 89,
    MAXLOW = 90,
    MAXSET = 91,
    MAXOFF = 92,
    MAXNOTSET = 93,
    MAXFULL = 94,
    MAXLINE = 95,
    MAXNONE = 96,
    LISTWDRN = 97,
    SUMWDRN = 98,
    // HELP AUCTION's further blocks: the desk's commands for operators, and
    // /max while absentee bids are on.
    DESKHELP = 99,
    MAXHELP = 100,
};

// How many times each message receives the prefix character.
inline constexpr std::size_t STARTED_PREFIXES = 6;
inline constexpr std::size_t AUCUSAGE_PREFIXES = 2;
inline constexpr std::size_t AUCHELP_PREFIXES = 18;
inline constexpr std::size_t MAXUSAGE_PREFIXES = 2;
inline constexpr std::size_t DESKHELP_PREFIXES = 6;
inline constexpr std::size_t MAXHELP_PREFIXES = 4;

namespace message_detail {

template <std::size_t... I>
inline void format_repeated(int16_t number, HostChar character, std::index_sequence<I...>) {
    host_format_message(number, ((void)I, character)...);
}

}  // namespace message_detail

// Formats a message whose every argument is the same character, `Count` times.
template <std::size_t Count>
inline void format_with_character(int16_t number, HostChar character) {
    message_detail::format_repeated(number, character, std::make_index_sequence<Count>{});
}
