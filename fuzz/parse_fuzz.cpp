// Fuzzes the auction's input path in a real host: typed chat lines and client
// talk messages from operators, users and client sessions, with the clock
// moving between them so that auctions start, bid and close. Checks that a
// line the module does not take reaches the teleconference exactly as typed,
// that no client message outgrows its buffer, and that nothing stops the host.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gavry/chat/delivery.h"
#include "gavry/shell/options.h"
#include "gavry/shell/startup.h"
#include "wgserver/host/host_core.h"
#include "wgserver/script/virtual_clock.h"

namespace {

// Message file that the initialiser writes as gavryMSG.MCV before the module starts. Each output
// text opens with its own entry name and puts its arguments between bars, so a line of output
// shows which entry made it and where each argument begins. A conversion such as %s or %d stands
// for an argument of that type, so changing its kind or order here changes what the module's
// arguments are matched against.
constexpr const char* MESSAGE_FILE =
    "4  ITEMFILE \"items.txt\"\n"
    "6  NEEDPFX  yes\n"
    "7  PFXCHAR  '/'\n"
    "11 IDLECLK  60\n"
    "12 COOLDWN  2\n"
    "13 CALLSEC  3\n"
    "14 ADVERTS  yes\n"
    "15 ADVFREQ  2\n"
    "16 LOGSALE  no\n"
    "21 ADVERT1  \"ADVERT1\\r\"\n"
    "22 ADVERT2  \"ADVERT2\\r\"\n"
    "23 NOACCESS \"NOACCESS\\r\"\n"
    "24 OPERONLY \"OPERONLY\\r\"\n"
    "25 STARTED  \"STARTED %c%c%c%c%c%c\\r\"\n"
    "26 ITEMUP   \"ITEMUP %s|%d\\r\"\n"
    "27 JUSTDONE \"JUSTDONE\\r\"\n"
    "29 RUNNING  \"RUNNING %c\\r\"\n"
    "30 LISTHDR  \"LISTHDR\\r\"\n"
    "31 LISTITEM \"LISTITEM %d|%s|%d\\r\"\n"
    "32 LISTCUR  \"LISTCUR %d|%s|%d|%s\\r\"\n"
    "33 LISTSOLD \"LISTSOLD %d|%s|%d|%s\\r\"\n"
    "34 NOAUCT   \"NOAUCT\\r\"\n"
    "35 LISTFTR  \"LISTFTR\\r\"\n"
    "36 CURITEM  \"CURITEM %d|%s|%d|%s\\r\"\n"
    "38 NEWBID   \"NEWBID %s|%d\\r\"\n"
    "39 LOWBID   \"LOWBID %d|%d\\r\"\n"
    "40 BIDUSAGE \"BIDUSAGE %c\\r\"\n"
    "41 CALL1    \"CALL1 %s|%d|%s|%d\\r\"\n"
    "42 CALL2    \"CALL2 %s|%d|%s|%d\\r\"\n"
    "43 CALL3    \"CALL3 %s|%d|%s|%d\\r\"\n"
    "44 CALL4    \"CALL4 %s|%d|%s|%d\\r\"\n"
    "45 CALL5    \"CALL5 %s|%d|%s|%d\\r\"\n"
    "46 CALL6    \"CALL6 %s|%d|%s|%d\\r\"\n"
    "47 CALL7    \"CALL7 %s|%d|%s|%d\\r\"\n"
    "48 SOLD     \"SOLD %s|%s|%d\\r\"\n"
    "49 NOBIDS   \"NOBIDS\\r\"\n"
    "50 PATTER1  \"PATTER1 %s|%d|%s|%d\\r\"\n"
    "51 PATTER2  \"PATTER2 %s|%d|%s|%d\\r\"\n"
    "52 PATTER3  \"PATTER3 %s|%d|%s|%d\\r\"\n"
    "53 PATTER4  \"PATTER4 %s|%d|%s|%d\\r\"\n"
    "54 PATTER5  \"PATTER5 %s|%d|%s|%d\\r\"\n"
    "55 PATTER6  \"PATTER6 %s|%d|%s|%d\\r\"\n"
    "56 PATTER7  \"PATTER7 %s|%d|%s|%d\\r\"\n"
    "57 PATTER8  \"PATTER8 %s|%d|%s|%d\\r\"\n"
    "58 PATTER9  \"PATTER9 %s|%d|%s|%d\\r\"\n"
    "60 AWARDTXT \"AWARDTXT %d|%s|%d|%s\\r\"\n"
    "61 SUMHDR   \"SUMHDR\\r\"\n"
    "62 SUMLINE  \"SUMLINE %s|%s|%d\\r\"\n"
    "63 SUMFTR   \"SUMFTR\\r\"\n"
    "64 AUCUSAGE \"AUCUSAGE %c%c\\r\"\n"
    "66 AUCOFF   \"AUCOFF %c\\r\"\n"
    "67 AUCON    \"AUCON %c\\r\"\n"
    "69 COOLING  \"COOLING %d\\r\"\n"
    "70 HELPLINE \"HELPLINE\\r\"\n"
    "71 AUCHELP  \"AUCHELP %c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c\\r\"\n"
    "72 LINEEND  \"LINEEND\\r\"\n"
    "73 PAUSED \"PAUSED\\r\"\n"
    "74 RESUMED \"RESUMED\\r\"\n"
    "75 PAUSEBID \"PAUSEBID\\r\"\n"
    "76 WITHDRAWN \"WITHDRAWN %d|%s\\r\"\n"
    "77 RETRACTED \"RETRACTED %d|%d|%s\\r\"\n"
    "78 NEXTLOT \"NEXTLOT %d|%s\\r\"\n"
    "80 ISPAUSED \"ISPAUSED\\r\"\n"
    "81 NOTPAUSED \"NOTPAUSED\\r\"\n"
    "82 NORETRACT \"NORETRACT\\r\"\n"
    "83 NEXTUSAGE \"NEXTUSAGE %c\\r\"\n"
    "84 NOSUCHLOT \"NOSUCHLOT %s\\r\"\n"
    "85 LOTGONE \"LOTGONE %d\\r\"\n"
    "86 LOTUP \"LOTUP %d\\r\"\n"
    "87 ABSBID \"ABSBID %d\\r\"\n"
    "88 MAXUSAGE \"MAXUSAGE %c%c\\r\"\n"
    "89 MAXAMOUNT \"MAXAMOUNT %s\\r\"\n"
    "90 MAXLOW \"MAXLOW %d|%d|%d\\r\"\n"
    "91 MAXSET \"MAXSET %d|%d\\r\"\n"
    "92 MAXOFF \"MAXOFF %d\\r\"\n"
    "93 MAXNOTSET \"MAXNOTSET %d\\r\"\n"
    "94 MAXFULL \"MAXFULL\\r\"\n"
    "95 MAXLINE \"MAXLINE %d|%s|%d|%s\\r\"\n"
    "96 MAXNONE \"MAXNONE\\r\"\n"
    "97 LISTWDRN \"LISTWDRN %d|%s\\r\"\n"
    "98 SUMWDRN \"SUMWDRN %s\\r\"\n"
    "99 DESKHELP \"DESKHELP %c%c%c%c%c%c\\r\"\n"
    "100 MAXHELP \"MAXHELP %c%c%c%c\\r\"\n";

// Three lots chosen for their edges: the second field runs from 0 to 32767, the largest value a
// signed 16-bit integer holds, and lot 2 has a comma inside its description, the same character
// that separates the fields.
constexpr const char* ITEMS_FILE =
    "1,10,SELLER,Walnut box\n"
    "2,0,SELLER,Pine box, with a lid\n"
    "3,32767,SELLER,Gold bar\n";

// The channels of the fuzzed world.
constexpr int16_t OPERATOR = 0;  // in the auction room
constexpr int16_t USER = 1;      // in the auction room
constexpr int16_t CLIENT = 2;    // a client/server session
constexpr int16_t OUTSIDER = 3;  // in another chat channel

// Turns the host's output into checks. Client messages and teleconference lines are compared with
// what they must be, a fatal stop ends the run, and the other outputs are dropped. A failed check
// calls abort(), which libFuzzer reports together with the input that was running.
class CheckingFrontend final : public wg::Frontend {
public:
    void text(int16_t, std::string_view) override {}
    // The text may be at most one byte shorter than CLIENT_LINE_SIZE and must open with the 11
    // bytes of "Auctioneer" and a tab. A shorter text is caught too: substr(0, 11) then gives
    // fewer bytes, which cannot equal the prefix.
    void client(int16_t, std::string_view, std::string_view, std::string_view, std::string_view text) override {
        if (text.size() > CLIENT_LINE_SIZE - 1 || text.substr(0, 11) != "Auctioneer\t") std::abort();
    }
    void client_reply(int16_t) override {}
    void chat(int16_t, std::string_view typed, std::string_view line) override {
        // A line the module does not take goes on to the teleconference unchanged.
        if (line != typed) std::abort();
    }
    void csapp(std::string_view, int16_t, std::string_view, std::string_view) override {}
    void console(std::string_view, std::string_view) override {}
    void mail(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    // A string_view need not end in NUL, so the length goes to printf as the precision, which has
    // to be an int.
    void fatal(std::string_view text) override {
        std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(text.size()), text.data());
        std::abort();
    }
    void menu(int16_t, std::string_view) override {}
};

// Creates or empties the file under a relative name, so it has to be called after the chdir into
// the scratch directory.
void write_file(const char* name, const char* text) {
    std::FILE* file = std::fopen(name, "w");
    if (file == nullptr) std::abort();
    std::fputs(text, file);
    std::fclose(file);
}

// Both are set once in LLVMFuzzerInitialize and used by every input after that. advance() needs
// the two of them, so it cannot be called before the host exists.
wg::VirtualClock* clock_ptr;
wg::Host* host_ptr;

// Sets the clock first and runs the timers second, so that timers falling due within the step are
// run now. The whole step is taken in one jump, with a single timer run at its end.
void advance(int64_t seconds) {
    clock_ptr->set(clock_ptr->now() + seconds);
    host_ptr->run_due_timers();
}

}  // namespace

// libFuzzer calls this once, before the first input. It builds the one host, module and set of
// sessions that all inputs share.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char directory[] = "/tmp/gavry-parse-fuzz-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) std::abort();
    write_file("gavryMSG.MCV", MESSAGE_FILE);
    write_file("gavry.MDF", "Module Name: Gavelry Auctions\n");
    write_file("GALTELE.MDF", "Module Name: Teleconference\n");
    write_file("items.txt", ITEMS_FILE);
    write_file("mail", "");  // a file where the mail folder would go: sales mail nothing to disk

    // Static, because the host and clock_ptr go on being used for each input long after this
    // function has returned.
    static CheckingFrontend frontend;
    static wg::VirtualClock clock;
    clock_ptr = &clock;
    wg::HostConfig config;
    config.given_options = {{ABSENTEE, "ABSENTEE", true, true}};  // the desk and maxima too
    host_ptr = new wg::Host(config, frontend, clock);             // lives for the whole run
    // By now the files are written and the working directory is set, which the module's start
    // relies on: MESSAGE_FILE names items.txt without a directory.
    host_ptr->register_teleconference();
    _INIT__GAVRY();
    advance(1);  // the hook-up

    host_ptr->logon(OPERATOR, "SYSOP", wg::SessionOptions{HOST_FLAG_OPERATOR, true, false});
    host_ptr->place(OPERATOR, wg::TELECONFERENCE_MODULE, AUCTION_CHANNEL);
    host_ptr->logon(USER, "ANNE", wg::SessionOptions{});
    host_ptr->place(USER, wg::TELECONFERENCE_MODULE, AUCTION_CHANNEL);
    // Unlike the other three, this session is never placed in a chat channel; it reaches the
    // module through client_message() alone.
    host_ptr->logon(CLIENT, "CARL", wg::SessionOptions{HOST_FLAG_CLIENT, true, false});
    host_ptr->logon(OUTSIDER, "DORA", wg::SessionOptions{});
    host_ptr->place(OUTSIDER, wg::TELECONFERENCE_MODULE, 5);
    return 0;
}

// Each input line is one event; its first byte says which.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        // Without a line end, end is npos and substr takes all that is left, so the last line
        // needs no newline.
        std::string_view line = input.substr(0, end);
        // The npos case needs its own branch: npos + 1 wraps to 0, and substr(0) would hand back
        // the same input for ever.
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        // An empty line has no event byte, and line[0] below would read past its end.
        if (line.empty()) continue;
        // Plain char may be signed, and a negative value would leave a negative remainder that
        // matches no case. As unsigned, each byte picks one of the eight events: '0' is 48 and
        // gives 0, '7' is 55 and gives 7, and 'g' is 103 and gives 7 as well.
        const unsigned char event = static_cast<unsigned char>(line[0]);
        line.remove_prefix(1);
        switch (event % 8) {
        case 0:
            host_ptr->type(OPERATOR, line);
            break;
        case 1:
            host_ptr->type(USER, line);
            break;
        case 2:
            host_ptr->type(OUTSIDER, line);
            break;
        case 3:
            host_ptr->client_message(CLIENT, 0, "sau:talk", line);
            break;
        case 4:
            host_ptr->client_message(CLIENT, 0, "sau:sndtalk", line);
            break;
        case 5:
            // The same message name as case 3, but from the operator's session, which did not log
            // on with HOST_FLAG_CLIENT.
            host_ptr->client_message(OPERATOR, 0, "sau:talk", line);
            break;
        case 6:
            host_ptr->client_message(CLIENT, 0, "other", line);
            break;
        case 7:
            // Only the length of the line counts here, not its text. The step is 1 to 30 seconds:
            // "7" alone moves the clock by 1, 29 further bytes by 30, and 30 further bytes by 1
            // again. It is never 0, so this event always moves time forward.
            advance(1 + static_cast<int64_t>(line.size() % 30));
            break;
        }
    }
    // Nothing is reset. The next input meets the clock, the sessions and any running auction as
    // this one left them, so what an input does can depend on those before it.
    return 0;
}
