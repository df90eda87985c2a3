// The sales log's line writer on any buyer, lot and description the
// module could hand it (no line ends: user ids and catalogue lines hold
// none): each sale adds exactly one line, "DATE,TIME ,RECORD" and CR LF,
// the record as the module formats it, cut at 1000 characters.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "gavry/records/sales_log.h"
#include "gavry/shell/options.h"
#include "gavry/shell/startup.h"
#include "wgserver/host/host_core.h"
#include "wgserver/script/virtual_clock.h"

namespace {

// Here LOGSALE is yes and LOGFILE is "sales.csv". That name must stay the same as the one the
// initialiser creates and the fuzz target empties and reads back.
constexpr const char* MESSAGE_FILE =
    "4  ITEMFILE \"items.txt\"\n"
    "6  NEEDPFX  yes\n"
    "7  PFXCHAR  '/'\n"
    "11 IDLECLK  60\n"
    "12 COOLDWN  2\n"
    "13 CALLSEC  3\n"
    "14 ADVERTS  yes\n"
    "15 ADVFREQ  2\n"
    "16 LOGSALE  yes\n"
    "17 LOGFILE  \"sales.csv\"\n"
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
    "72 LINEEND  \"LINEEND\\r\"\n";

// Drops all output, since this target judges the log file and not what sessions see. Only a fatal
// stop matters, and it aborts so that libFuzzer reports it.
class QuietFrontend final : public wg::Frontend {
public:
    void text(int16_t, std::string_view) override {}
    void client(int16_t, std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void client_reply(int16_t) override {}
    void chat(int16_t, std::string_view, std::string_view) override {}
    void csapp(std::string_view, int16_t, std::string_view, std::string_view) override {}
    void console(std::string_view, std::string_view) override {}
    void mail(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void fatal(std::string_view text) override {
        std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(text.size()), text.data());
        std::abort();
    }
    void menu(int16_t, std::string_view) override {}
};

// Unlike assert, this still stops the run when NDEBUG is defined.
void check(bool ok) {
    if (!ok) std::abort();
}

void write_file(const char* name, const char* text) {
    std::FILE* file = std::fopen(name, "w");
    if (file == nullptr) std::abort();
    std::fputs(text, file);
    std::fclose(file);
}

// A field of the input up to the next separator (0x1F), without the bytes
// the module never passes: NUL, CR and LF.
std::string field(std::string_view& rest) {
    std::size_t end = rest.find('\x1F');
    std::string out;
    // With no separator left, end is npos and the loop takes the whole rest. For example "AB",
    // 0x1F, "c", CR, "d" gives "AB" and then "cd"; a further call gives an empty string.
    for (char c : rest.substr(0, end))
        if (c != '\0' && c != '\r' && c != '\n') out += c;
    // npos + 1 would wrap to 0 and return the same bytes again as the next field, hence the
    // separate case.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where there is a tmpfs: every line is synced.
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    // mkdtemp replaces the X characters in the string's own buffer. The length does not change, so
    // the string stays valid and then holds the real name.
    std::string directory = std::string(base) + "/gavry-sales-fuzz-XXXXXX";
    if (mkdtemp(directory.data()) == nullptr || chdir(directory.c_str()) != 0) std::abort();
    // Copied after mkdtemp, so it has the final name. It is static because atexit takes a plain
    // function, and the lambda can therefore capture nothing. Being built before the handler is
    // registered, it is also destroyed after the handler has run.
    static const std::string made = directory;
    std::atexit([] {
        // With an error_code, remove_all reports a failed removal there instead of throwing out of
        // an exit handler.
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    });
    write_file("gavryMSG.MCV", MESSAGE_FILE);
    write_file("gavry.MDF", "Module Name: Gavelry Auctions\n");
    write_file("GALTELE.MDF", "Module Name: Teleconference\n");
    write_file("items.txt", "1,10,SELLER,Walnut box\n");
    // The file must exist before the first input, because resize_file throws on a missing one.
    write_file("sales.csv", "");
    static QuietFrontend frontend;
    static wg::VirtualClock clock;
    // As the front ends do, the host answers the absentee option (off) for a file without it.
    wg::HostConfig config;
    config.given_options = {{ABSENTEE, "ABSENTEE", false, false}};
    // Static, so that the host is still there when later inputs call log_sale, which is given no
    // host. Built after the frontend and the clock, it is destroyed before them.
    static wg::Host host(config, frontend, clock);
    host.register_teleconference();
    _INIT__GAVRY();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string buyer = field(rest);
    const std::string description = field(rest);
    // The first two bytes, high byte first, read as a signed 16-bit number: "AB" is 0x41 0x42 and
    // gives 16706, while 0xFF 0xFF gives -1. A single byte counts as the high one. The same bytes
    // also belong to the text fields, so the numbers take no input of their own.
    const int number = size > 0 ? static_cast<int16_t>(data[0] << 8 | (size > 1 ? data[1] : 0)) : 0;
    // The third byte times 128, so 0 to 32640. That fits 16 bits signed, and the price is never
    // negative.
    const int price = size > 2 ? static_cast<int16_t>(data[2] << 7) : 0;
    // Emptied for each input, so that whatever is read back below was written by this one sale.
    std::filesystem::resize_file("sales.csv", 0);
    log_sale(SALE_RECORD_FORMAT, buyer.c_str(), number, price, description.c_str());

    std::ifstream in("sales.csv", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Builds the expected record apart from the module's format. Buyer ANNE, lot 1, price 10 and
    // Lamp give "ANNE","1","$10","Lamp".
    std::string record = "\"" + buyer + "\",\"" + std::to_string(number) + "\",\"$" + std::to_string(price) + "\",\"" +
                         description + "\"";
    // resize alone would pad a short record with NUL bytes up to 1000, so the smaller size is
    // taken. A cut may drop the closing quote.
    record.resize(std::min<std::size_t>(record.size(), 1000));
    // Compares the whole file, so a second line or a missing line end fails too. The time is
    // constant because nothing here moves the clock. The date, the time and CR LF are outside the
    // cut, so the longest line is 17 + 1000 + 2 = 1019 bytes.
    check(written == "2000-01-01,00:00," + record + "\r\n");
    return 0;
}
