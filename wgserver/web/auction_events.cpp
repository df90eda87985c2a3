// The auctioneer's messages as the page's events, keyed by message name.
#include "wgserver/web/auction_events.h"

#include <string_view>
#include <vector>

#include "wgserver/text/utf8_text.h"

namespace wg::web {

namespace {

using nlohmann::json;

struct Arg {
    const char* field;  // nullptr: an argument the event leaves out (the prefix character)
    HostArgKind kind;
};

struct Entry {
    std::string_view name;   // the message's name; CALL and PATTER stand for their numbered family
    bool room;               // told to the whole room
    std::vector<Arg> args;   // in the order the message takes them
    bool text_only = false;  // known, but shown as text alone
};

constexpr HostArgKind INT = HostArgKind::Integer;
constexpr HostArgKind TEXT = HostArgKind::Text;
constexpr Arg PREFIX{nullptr, HostArgKind::Character};

const std::vector<Arg> CALL_ARGS = {
    {"description", TEXT}, {"high_bid", INT}, {"high_bidder", TEXT}, {"min_next_bid", INT}};

const std::vector<Entry> TABLE = {
    // Told to the auction room.
    {"STARTED", true, {PREFIX, PREFIX, PREFIX, PREFIX, PREFIX, PREFIX}},
    {"ITEMUP", true, {{"description", TEXT}, {"start_bid", INT}}},
    {"NEWBID", true, {{"high_bidder", TEXT}, {"high_bid", INT}}},
    {"CALL", true, CALL_ARGS},    // CALL1 to CALL7, with "call"
    {"PATTER", true, CALL_ARGS},  // PATTER1 to PATTER9, with "patter"
    {"SOLD", true, {{"winner", TEXT}, {"description", TEXT}, {"sold_price", INT}}},
    {"NOBIDS", true, {}},
    {"SUMHDR", true, {}},
    {"SUMLINE", true, {{"winner", TEXT}, {"description", TEXT}, {"sold_price", INT}}},
    {"SUMFTR", true, {}},
    // The auctioneer's desk and absentee bids, told to the room.
    {"PAUSED", true, {}},
    {"RESUMED", true, {}},
    {"WITHDRAWN", true, {{"number", INT}, {"description", TEXT}}},
    {"RETRACTED", true, {{"retracted_bid", INT}, {"high_bid", INT}, {"high_bidder", TEXT}}},
    {"NEXTLOT", true, {{"number", INT}, {"description", TEXT}}},
    {"ABSBID", true, {{"high_bid", INT}}},
    {"SUMWDRN", true, {{"description", TEXT}}},
    // Replies to the one user who asked.
    {"CURITEM", false, {{"number", INT}, {"description", TEXT}, {"high_bid", INT}, {"high_bidder", TEXT}}},
    {"LISTHDR", false, {}},
    {"LISTITEM", false, {{"number", INT}, {"description", TEXT}, {"start_bid", INT}}},
    {"LISTCUR", false, {{"number", INT}, {"description", TEXT}, {"high_bid", INT}, {"high_bidder", TEXT}}},
    {"LISTSOLD", false, {{"number", INT}, {"description", TEXT}, {"sold_price", INT}, {"winner", TEXT}}},
    {"LISTFTR", false, {}},
    {"LOWBID", false, {{"amount", INT}, {"high_bid", INT}}},
    {"BIDUSAGE", false, {PREFIX}},
    {"COOLING", false, {{"clock", INT}}},
    {"NOAUCT", false, {}},
    {"NOACCESS", false, {}},
    {"JUSTDONE", false, {}},
    {"RUNNING", false, {PREFIX}},
    {"LISTWDRN", false, {{"number", INT}, {"description", TEXT}}},
    {"PAUSEBID", false, {}},
    {"ISPAUSED", false, {}},
    {"NOTPAUSED", false, {}},
    {"NORETRACT", false, {}},
    {"NEXTUSAGE", false, {PREFIX}},
    {"NOSUCHLOT", false, {{"lot", TEXT}}},
    {"LOTGONE", false, {{"number", INT}}},
    {"LOTUP", false, {{"number", INT}}},
    // A maximum, seen by its holder (and, listed, by operators) only.
    {"MAXUSAGE", false, {PREFIX, PREFIX}},
    {"MAXAMOUNT", false, {{"amount", TEXT}}},
    {"MAXLOW", false, {{"amount", INT}, {"number", INT}, {"least", INT}}},
    {"MAXSET", false, {{"amount", INT}, {"number", INT}}},
    {"MAXOFF", false, {{"number", INT}}},
    {"MAXNOTSET", false, {{"number", INT}}},
    {"MAXFULL", false, {}},
    {"MAXLINE", false, {{"number", INT}, {"description", TEXT}, {"amount", INT}, {"holder", TEXT}}},
    {"MAXNONE", false, {}},
    // The rest of the auctioneer's messages: text only.
    {"ADVERT1", false, {}, true},
    {"ADVERT2", false, {}, true},
    {"OPERONLY", false, {}, true},
    {"AWARDTXT", false, {}, true},
    {"AUCUSAGE", false, {}, true},
    {"AUCOFF", false, {}, true},
    {"AUCON", false, {}, true},
    {"HELPLINE", false, {}, true},
    {"AUCHELP", false, {}, true},
    {"DESKHELP", false, {}, true},
    {"MAXHELP", false, {}, true},
    {"LINEEND", false, {}, true},
};

// The number at the end of a family's name ("CALL3": 3), or 0.
int family_number(std::string_view name, std::string_view family, int last) {
    if (name.size() != family.size() + 1 || !name.starts_with(family)) return 0;
    const int n = name.back() - '0';
    return n >= 1 && n <= last ? n : 0;
}

const char* kind_name(HostArgKind kind) {
    switch (kind) {
    case HostArgKind::Integer:
        return "number";
    case HostArgKind::Character:
        return "character";
    case HostArgKind::Text:
        return "text";
    }
    return "?";
}

std::string expected_kinds(const std::vector<Arg>& args) {
    if (args.empty()) return "none";
    std::string out;
    for (const Arg& arg : args) out += (out.empty() ? "" : ", ") + std::string(kind_name(arg.kind));
    return out;
}

}  // namespace

AuctionEvent auction_event(const FormattedMessage& message) {
    AuctionEvent result;
    const std::string_view name = message.name;
    const Entry* entry = nullptr;
    int call = family_number(name, "CALL", 7);
    int patter = family_number(name, "PATTER", 9);
    const std::string_view key = call ? "CALL" : patter ? "PATTER" : name;
    for (const Entry& e : TABLE)
        if (e.name == key) entry = &e;
    if (entry == nullptr) {
        result.problem = "its name " + sanitize_utf8(name) + " is not one the page knows";
        return result;
    }
    result.room = entry->room;
    if (entry->text_only) return result;

    bool fits = message.args.size() == entry->args.size();
    for (std::size_t i = 0; fits && i < entry->args.size(); ++i) fits = message.args[i].kind == entry->args[i].kind;
    if (!fits) {
        result.problem = "its arguments are not the page's (" + expected_kinds(entry->args) + ")";
        return result;
    }
    json event = {{"event", call ? "CALL" : patter ? "PATTER" : std::string(name)}};
    if (call) event["call"] = call;
    if (patter) event["patter"] = patter;
    for (std::size_t i = 0; i < entry->args.size(); ++i) {
        const Arg& arg = entry->args[i];
        if (arg.field == nullptr) continue;
        const FormattedArg& value = message.args[i];
        if (arg.kind == HostArgKind::Text)
            event[arg.field] = sanitize_utf8(value.text);
        else
            event[arg.field] = value.integer;
    }
    // Before the first bid the auctioneer names a placeholder, not a bidder.
    if (auto it = event.find("high_bidder"); it != event.end() && *it == NO_BIDDER_YET) *it = nullptr;
    if (auto it = event.find("high_bidder"); it != event.end() && *it == ABSENTEE_BIDDER) {
        *it = nullptr;
        event["absentee"] = true;
    }
    result.event = std::move(event);
    return result;
}

}  // namespace wg::web
