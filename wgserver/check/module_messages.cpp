// The auction's messages in its message file, checked as the host formats
// them: each one there, with conversions that fit the arguments it is given.
#include "wgserver/check/module_messages.h"

#include <vector>

#include "gavry/shell/messages.h"
#include "wgserver/text/safe_format.h"

namespace wg {

namespace {

// Short names for the three kinds, to keep each row of the table below on one line.
constexpr HostArgKind I = HostArgKind::Integer;
constexpr HostArgKind C = HostArgKind::Character;
constexpr HostArgKind T = HostArgKind::Text;

// One row of the table. `first` and `last` are both included and are equal for a single message.
// The order of `args` matters, as a conversion is matched with the argument in its place.
struct MessageRule {
    int first, last;  // a run of numbers that take the same arguments
    const char* name;
    std::vector<HostArgKind> args;
    bool optional = false;  // newer than some message files: checked when there
};

// What the module passes to each message, in order.
const std::vector<MessageRule>& rules() {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid. A row must change together with the arguments the module passes: a stale one would
    // refuse good texts or accept texts that do not fit. Rows made with a count, such as
    // STARTED's, stand for that many character arguments in a row.
    static const std::vector<MessageRule> table = {
        {ADVERT1, ADVERT1, "ADVERT1", {}},
        {ADVERT2, ADVERT2, "ADVERT2", {}},
        {NOACCESS, NOACCESS, "NOACCESS", {}},
        {OPERONLY, OPERONLY, "OPERONLY", {}},
        {STARTED, STARTED, "STARTED", std::vector<HostArgKind>(STARTED_PREFIXES, C)},
        {ITEMUP, ITEMUP, "ITEMUP", {T, I}},
        {JUSTDONE, JUSTDONE, "JUSTDONE", {}},
        {RUNNING, RUNNING, "RUNNING", {C}},
        {LISTHDR, LISTHDR, "LISTHDR", {}},
        {LISTITEM, LISTITEM, "LISTITEM", {I, T, I}},
        {LISTCUR, LISTCUR, "LISTCUR", {I, T, I, T}},
        {LISTSOLD, LISTSOLD, "LISTSOLD", {I, T, I, T}},
        {NOAUCT, NOAUCT, "NOAUCT", {}},
        {LISTFTR, LISTFTR, "LISTFTR", {}},
        {CURITEM, CURITEM, "CURITEM", {I, T, I, T}},
        {NEWBID, NEWBID, "NEWBID", {T, I}},
        {LOWBID, LOWBID, "LOWBID", {I, I}},
        {BIDUSAGE, BIDUSAGE, "BIDUSAGE", {C}},
        {CALL1, CALL7, "CALL", {T, I, T, I}},
        {SOLD, SOLD, "SOLD", {T, T, I}},
        {NOBIDS, NOBIDS, "NOBIDS", {}},
        {PATTER1, PATTER9, "PATTER", {T, I, T, I}},
        {AWARDTXT, AWARDTXT, "AWARDTXT", {I, T, I, T}},
        {SUMHDR, SUMHDR, "SUMHDR", {}},
        {SUMLINE, SUMLINE, "SUMLINE", {T, T, I}},
        {SUMFTR, SUMFTR, "SUMFTR", {}},
        {AUCUSAGE, AUCUSAGE, "AUCUSAGE", std::vector<HostArgKind>(AUCUSAGE_PREFIXES, C)},
        {AUCOFF, AUCOFF, "AUCOFF", {C}},
        {AUCON, AUCON, "AUCON", {C}},
        {COOLING, COOLING, "COOLING", {I}},
        {HELPLINE, HELPLINE, "HELPLINE", {}},
        {AUCHELP, AUCHELP, "AUCHELP", std::vector<HostArgKind>(AUCHELP_PREFIXES, C)},
        {LINEEND, LINEEND, "LINEEND", {}},
        // The auctioneer's desk and absentee bids: a file written before them
        // still loads, and the room shows such a message as missing.
        {PAUSED, PAUSED, "PAUSED", {}, true},
        {RESUMED, RESUMED, "RESUMED", {}, true},
        {PAUSEBID, PAUSEBID, "PAUSEBID", {}, true},
        {WITHDRAWN, WITHDRAWN, "WITHDRAWN", {I, T}, true},
        {RETRACTED, RETRACTED, "RETRACTED", {I, I, T}, true},
        {NEXTLOT, NEXTLOT, "NEXTLOT", {I, T}, true},
        {ISPAUSED, ISPAUSED, "ISPAUSED", {}, true},
        {NOTPAUSED, NOTPAUSED, "NOTPAUSED", {}, true},
        {NORETRACT, NORETRACT, "NORETRACT", {}, true},
        {NEXTUSAGE, NEXTUSAGE, "NEXTUSAGE", {C}, true},
        {NOSUCHLOT, NOSUCHLOT, "NOSUCHLOT", {T}, true},
        {LOTGONE, LOTGONE, "LOTGONE", {I}, true},
        {LOTUP, LOTUP, "LOTUP", {I}, true},
        {ABSBID, ABSBID, "ABSBID", {I}, true},
        {MAXUSAGE, MAXUSAGE, "MAXUSAGE", std::vector<HostArgKind>(MAXUSAGE_PREFIXES, C), true},
        {MAXAMOUNT, MAXAMOUNT, "MAXAMOUNT", {T}, true},
        {MAXLOW, MAXLOW, "MAXLOW", {I, I, I}, true},
        {MAXSET, MAXSET, "MAXSET", {I, I}, true},
        {MAXOFF, MAXOFF, "MAXOFF", {I}, true},
        {MAXNOTSET, MAXNOTSET, "MAXNOTSET", {I}, true},
        {MAXFULL, MAXFULL, "MAXFULL", {}, true},
        {MAXLINE, MAXLINE, "MAXLINE", {I, T, I, T}, true},
        {MAXNONE, MAXNONE, "MAXNONE", {}, true},
        {LISTWDRN, LISTWDRN, "LISTWDRN", {I, T}, true},
        {SUMWDRN, SUMWDRN, "SUMWDRN", {T}, true},
        {DESKHELP, DESKHELP, "DESKHELP", std::vector<HostArgKind>(DESKHELP_PREFIXES, C), true},
        {MAXHELP, MAXHELP, "MAXHELP", std::vector<HostArgKind>(MAXHELP_PREFIXES, C), true},
    };
    return table;
}

// Wording for the operator only; the check itself is conversions_match_kinds. The kinds are listed
// in the order they are passed, so ITEMUP's row reads "a text (%s), a number (%d)".
std::string arguments_text(const std::vector<HostArgKind>& args) {
    if (args.empty()) return "no arguments";
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        // Whatever is neither a number nor a character is called a text, so a kind added to
        // HostArgKind needs its own case here.
        out += args[i] == I ? "a number (%d)" : args[i] == C ? "a character (%c)" : "a text (%s)";
    }
    return out;
}

}  // namespace

// Goes by the table and not by the file's entries, which is how a message that is absent gets
// noticed. Entries the table does not list are not looked at. Each message adds one problem at
// most, and the caller takes an unchanged list to mean that all of them fit.
void check_module_messages(const MessageFile& file, std::vector<std::string>& problems) {
    for (const MessageRule& rule : rules()) {
        for (int number = rule.first; number <= rule.last; ++number) {
            std::string label = "message " + std::to_string(number) + " " + rule.name;
            // In a run the place is counted from 1 and put after the name: the third number of the
            // CALL run, `first + 2`, is shown as CALL3. A single message keeps its bare name.
            if (rule.first != rule.last) label += std::to_string(number - rule.first + 1);
            const MessageEntry* e = file.find(number);
            // Must come before the test for a missing message. An optional message that is in the
            // file gets no leniency: it goes through the same two tests as the others.
            if (!e && rule.optional) continue;
            if (!e) {
                problems.push_back(file.file_name() + ": " + label + " is missing");
                // The lines below read the entry's line and text, so an absent message has to stop
                // here.
                continue;
            }
            const std::string where = file.file_name() + ":" + std::to_string(e->line) + ": " + label;
            // The kind is tested first, so that conversions are looked for only in an entry that
            // is a text, and one of another kind is not reported twice.
            if (e->kind != MessageEntry::Kind::Text)
                problems.push_back(where + ": expected a text in double quotes");
            else if (!conversions_match_kinds(e->text, rule.args))
                problems.push_back(where + ": its conversions do not fit its arguments, " + arguments_text(rule.args));
        }
    }
}

}  // namespace wg
