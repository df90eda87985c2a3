// Checks the module's message files, the default configuration (data/) and the
// plain test fixture: every catalogue message is there with conversions that
// match its arguments, and every option with its kind and within its bounds.
// The tables below are the oracle: the message catalogue and the options table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gavry/host/host.h"
#include "wgserver/text/message_file.h"
#include "wgserver/text/safe_format.h"

namespace {

using Kind = wg::MessageEntry::Kind;

// ---------------------------------------------------------------------------
// The message catalogue: each message's arguments, in order. The
// argument's role only serves the sample values of the width check; its kind
// is what the catalogue prescribes.

enum class Arg {
    Integer,      // a 16-bit signed integer
    Character,    // the prefix character (a blank when NEEDPFX is no)
    Description,  // an item's description (text)
    UserId,       // high_bidder or winner (text)
    NumberText,   // the item number written as decimal text (text)
};

HostArgKind kind_of(Arg arg) {
    switch (arg) {
    case Arg::Integer:
        return HostArgKind::Integer;
    case Arg::Character:
        return HostArgKind::Character;
    case Arg::Description:
    case Arg::UserId:
    case Arg::NumberText:
        return HostArgKind::Text;
    }
    return HostArgKind::Text;
}

struct MessageRow {
    int number;
    std::string_view name;
    std::vector<Arg> args;
};

std::vector<Arg> characters(int count) { return std::vector<Arg>(static_cast<std::size_t>(count), Arg::Character); }

const std::vector<MessageRow>& catalogue() {
    using enum Arg;
    // description, high_bid, high_bidder, min_next_bid: the calls and the patter.
    const std::vector<Arg> call = {Description, Integer, UserId, Integer};
    static const std::vector<MessageRow> rows = {
        {21, "ADVERT1", {}},
        {22, "ADVERT2", {}},
        {23, "NOACCESS", {}},
        {24, "OPERONLY", {}},
        {25, "STARTED", characters(6)},
        {26, "ITEMUP", {Description, Integer}},  // description, high_bid (= start_bid)
        {27, "JUSTDONE", {}},
        {29, "RUNNING", {Character}},
        {30, "LISTHDR", {}},
        {31, "LISTITEM", {Integer, Description, Integer}},          // number, description, start_bid
        {32, "LISTCUR", {Integer, Description, Integer, UserId}},   // number, description, high_bid, high_bidder
        {33, "LISTSOLD", {Integer, Description, Integer, UserId}},  // number, description, sold_price, winner
        {34, "NOAUCT", {}},
        {35, "LISTFTR", {}},
        {36, "CURITEM", {Integer, Description, Integer, UserId}},  // number, description, high_bid, high_bidder
        {38, "NEWBID", {UserId, Integer}},                         // high_bidder, high_bid
        {39, "LOWBID", {Integer, Integer}},                        // amount offered, high_bid
        {40, "BIDUSAGE", {Character}},
        {41, "CALL1", call},
        {42, "CALL2", call},
        {43, "CALL3", call},
        {44, "CALL4", call},
        {45, "CALL5", call},
        {46, "CALL6", call},
        {47, "CALL7", call},
        {48, "SOLD", {UserId, Description, Integer}},  // high_bidder, description, high_bid
        {49, "NOBIDS", {}},
        {50, "PATTER1", call},
        {51, "PATTER2", call},
        {52, "PATTER3", call},
        {53, "PATTER4", call},
        {54, "PATTER5", call},
        {55, "PATTER6", call},
        {56, "PATTER7", call},
        {57, "PATTER8", call},
        {58, "PATTER9", call},
        {60, "AWARDTXT", {Integer, Description, Integer, NumberText}},  // number, description, sold_price, number
        {61, "SUMHDR", {}},
        {62, "SUMLINE", {UserId, Description, Integer}},  // winner, description, sold_price
        {63, "SUMFTR", {}},
        {64, "AUCUSAGE", characters(2)},
        {66, "AUCOFF", {Character}},
        {67, "AUCON", {Character}},
        {69, "COOLING", {Integer}},  // clock
        {70, "HELPLINE", {}},
        {71, "AUCHELP", characters(18)},
        {72, "LINEEND", {}},
        // The auctioneer's desk and absentee bids.
        {73, "PAUSED", {}},
        {74, "RESUMED", {}},
        {75, "PAUSEBID", {}},
        {76, "WITHDRAWN", {Integer, Description}},      // number, description
        {77, "RETRACTED", {Integer, Integer, UserId}},  // bid taken back, high_bid, high_bidder
        {78, "NEXTLOT", {Integer, Description}},        // number, description
        {80, "ISPAUSED", {}},
        {81, "NOTPAUSED", {}},
        {82, "NORETRACT", {}},
        {83, "NEXTUSAGE", {Character}},
        {84, "NOSUCHLOT", {NumberText}},  // the lot as typed
        {85, "LOTGONE", {Integer}},
        {86, "LOTUP", {Integer}},
        {87, "ABSBID", {Integer}},  // the house's bid
        {88, "MAXUSAGE", characters(2)},
        {89, "MAXAMOUNT", {NumberText}},              // the amount as typed
        {90, "MAXLOW", {Integer, Integer, Integer}},  // amount, number, least
        {91, "MAXSET", {Integer, Integer}},           // amount, number
        {92, "MAXOFF", {Integer}},
        {93, "MAXNOTSET", {Integer}},
        {94, "MAXFULL", {}},
        {95, "MAXLINE", {Integer, Description, Integer, UserId}},  // number, description, amount, holder
        {96, "MAXNONE", {}},
        {97, "LISTWDRN", {Integer, Description}},
        {98, "SUMWDRN", {Description}},
        {99, "DESKHELP", characters(6)},
        {100, "MAXHELP", characters(4)},
    };
    return rows;
}

std::vector<HostArgKind> kinds_of(const MessageRow& row) {
    std::vector<HostArgKind> kinds;
    for (Arg arg : row.args) kinds.push_back(kind_of(arg));
    return kinds;
}

// ---------------------------------------------------------------------------
// The options, with the bounds the module passes to host_option_number.

struct OptionRow {
    int number;
    std::string_view name;
    Kind kind;
    long minimum = 0;
    long maximum = 0;
    bool optional = false;  // a file may leave it out: the host then answers no
};

const std::vector<OptionRow>& options() {
    static const std::vector<OptionRow> rows = {
        {16, "LOGSALE", Kind::YesNo},
        {17, "LOGFILE", Kind::Text},
        {4, "ITEMFILE", Kind::Text},
        {14, "ADVERTS", Kind::YesNo},
        {15, "ADVFREQ", Kind::Number, 1, 32767},
        {11, "IDLECLK", Kind::Number, 1, 32767},
        {13, "CALLSEC", Kind::Number, 1, 300},
        {12, "COOLDWN", Kind::Number, 1, 32767},
        {6, "NEEDPFX", Kind::YesNo},
        {7, "PFXCHAR", Kind::Character},
        {18, "ABSENTEE", Kind::YesNo, 0, 0, true},
    };
    return rows;
}

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::YesNo:
        return "yes/no";
    case Kind::Number:
        return "number";
    case Kind::Character:
        return "character";
    case Kind::Text:
        return "text";
    }
    return "?";
}

// ---------------------------------------------------------------------------
// The two files, loaded once each.

std::filesystem::path source_path(std::string_view relative) {
    return std::filesystem::path(GAVELRY_SOURCE_DIR) / relative;
}

struct FileCase {
    const char* label;
    const char* relative_path;
};

void PrintTo(const FileCase& file, std::ostream* os) { *os << file.relative_path; }

class MessageFileTest : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        std::string error;
        file_ = wg::MessageFile::load(source_path(GetParam().relative_path), error);
        ASSERT_TRUE(file_.has_value()) << error;
    }
    std::optional<wg::MessageFile> file_;
};

TEST_P(MessageFileTest, EveryCatalogueMessageTakesItsArguments) {
    for (const MessageRow& row : catalogue()) {
        SCOPED_TRACE(testing::Message() << "message " << row.number << " " << row.name);
        const wg::MessageEntry* entry = file_->find(row.number);
        ASSERT_NE(entry, nullptr) << "missing";
        EXPECT_EQ(entry->name, row.name);
        ASSERT_EQ(entry->kind, Kind::Text) << "a message must be a text, found " << kind_name(entry->kind);
        const std::vector<HostArgKind> kinds = kinds_of(row);
        EXPECT_TRUE(wg::conversions_match_kinds(entry->text, kinds))
            << "conversions do not match the catalogue's " << kinds.size() << " arguments: \"" << entry->text
            << "\" (line " << entry->line << ")";
    }
}

TEST_P(MessageFileTest, EveryOptionHasItsKindAndLiesWithinItsBounds) {
    for (const OptionRow& row : options()) {
        SCOPED_TRACE(testing::Message() << "option " << row.number << " " << row.name);
        const wg::MessageEntry* entry = file_->find(row.number);
        if (entry == nullptr && row.optional) continue;
        ASSERT_NE(entry, nullptr) << "missing";
        EXPECT_EQ(entry->name, row.name);
        ASSERT_EQ(entry->kind, row.kind) << "expected " << kind_name(row.kind) << ", found " << kind_name(entry->kind);
        if (row.kind == Kind::Number) {
            EXPECT_GE(entry->value, row.minimum);
            EXPECT_LE(entry->value, row.maximum);
        }
        if (row.kind == Kind::Text) {
            EXPECT_FALSE(entry->text.empty()) << "a file name must not be empty";
        }
        if (row.kind == Kind::Character) {
            // A printable, non-blank prefix that the host's word splitting keeps.
            EXPECT_GT(entry->character, 0x20);
            EXPECT_LT(entry->character, 0x7F);
        }
    }
}

TEST_P(MessageFileTest, HoldsOnlyTheCataloguesNumbers) {
    // An entry the module never reads is most likely a mistyped number.
    for (const auto& item : file_->entries()) {
        const int number = item.first;  // a plain variable: clang 14 cannot capture a structured binding
        const wg::MessageEntry& entry = item.second;
        const bool known =
            std::any_of(catalogue().begin(), catalogue().end(),
                        [&](const MessageRow& r) { return r.number == number; }) ||
            std::any_of(options().begin(), options().end(), [&](const OptionRow& r) { return r.number == number; });
        EXPECT_TRUE(known) << "entry " << number << " " << entry.name << " (line " << entry.line
                           << ") is neither an option nor a catalogue message";
    }
}

TEST_P(MessageFileTest, EveryMessageEndsItsLastLine) {
    // Replies and broadcasts are made of several messages; each must end at a
    // line end so that the next one starts on a line of its own.
    for (const MessageRow& row : catalogue()) {
        const wg::MessageEntry* entry = file_->find(row.number);
        ASSERT_NE(entry, nullptr) << "message " << row.number << " missing";
        ASSERT_FALSE(entry->text.empty()) << row.name;
        EXPECT_EQ(entry->text.back(), '\r') << row.name << " does not end with \\r";
        EXPECT_EQ(entry->text.find('\n'), std::string::npos) << row.name << " holds a line feed; \\r is the line end";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MessageFileTest,
                         ::testing::Values(FileCase{"Default", "data/gavryMSG.MCV"},
                                           FileCase{"PlainFixture", "tests/fixtures/plain/gavryMSG.MCV"}),
                         [](const testing::TestParamInfo<FileCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// The default configuration: texts fit an 80-column terminal.

// Sample values: the longest typical ones. Descriptions in the items file are
// kept to 70 characters; "(Starting Bid)" is as long as a usual user id; the
// numbers take their widest positive 16-bit value.
std::vector<HostArg> sample_args(const MessageRow& row) {
    static const std::string description(70, 'D');
    std::vector<HostArg> args;
    for (Arg arg : row.args) {
        switch (arg) {
        case Arg::Integer:
            args.push_back({HostArgKind::Integer, 32767, ""});
            break;
        case Arg::Character:
            args.push_back({HostArgKind::Character, '/', ""});
            break;
        case Arg::Description:
            args.push_back({HostArgKind::Text, 0, description.c_str()});
            break;
        case Arg::UserId:
            args.push_back({HostArgKind::Text, 0, "(Starting Bid)"});
            break;
        case Arg::NumberText:
            args.push_back({HostArgKind::Text, 0, "32767"});
            break;
        }
    }
    return args;
}

class DefaultMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        file_ = wg::MessageFile::load(source_path("data/gavryMSG.MCV"), error);
        ASSERT_TRUE(file_.has_value()) << error;
    }
    std::string format(int number, const std::vector<HostArg>& args) {
        const wg::MessageEntry* entry = file_->find(number);
        EXPECT_NE(entry, nullptr) << "message " << number << " missing";
        std::string out;
        if (entry) {
            EXPECT_TRUE(wg::safe_format(entry->text, args, out)) << "message " << number;
        }
        return out;
    }
    std::optional<wg::MessageFile> file_;
};

TEST_F(DefaultMessagesTest, EveryLineFitsAnEightyColumnTerminal) {
    for (const MessageRow& row : catalogue()) {
        const std::string text = format(row.number, sample_args(row));
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\r', start);
            if (end == std::string::npos) end = text.size();
            EXPECT_LE(end - start, 79u) << row.name << ": \"" << text.substr(start, end - start) << "\"";
            start = end + 1;
        }
    }
}

TEST_F(DefaultMessagesTest, UnsoldSummaryLineShowsNeitherBuyerNorPrice) {
    // An unsold item comes with an empty winner and the price 0.
    const std::string line = format(
        62,
        {{HostArgKind::Text, 0, ""}, {HostArgKind::Text, 0, "Brass ship's lantern"}, {HostArgKind::Integer, 0, ""}});
    const std::string shown = line.substr(0, line.find_last_not_of(" \r") + 1);
    EXPECT_EQ(shown.substr(shown.find_first_not_of(' ')), "Brass ship's lantern") << '"' << line << '"';
}

TEST_F(DefaultMessagesTest, SoldSummaryLineShowsBuyerLotAndPrice) {
    const std::string line = format(62, {{HostArgKind::Text, 0, "MaryK"},
                                         {HostArgKind::Text, 0, "Brass ship's lantern"},
                                         {HostArgKind::Integer, 45, ""}});
    EXPECT_EQ(line.rfind("MaryK", 0), 0u) << line;
    EXPECT_NE(line.find("Brass ship's lantern"), std::string::npos) << line;
    EXPECT_NE(line.find(" 45\r"), std::string::npos) << line;
}

TEST_F(DefaultMessagesTest, HelpShowsThePrefixBeforeEveryTableCommand) {
    const MessageRow& help =
        *std::find_if(catalogue().begin(), catalogue().end(), [](const MessageRow& r) { return r.number == 71; });
    const std::string text = format(71, sample_args(help));
    for (const char* command : {"/bid", "/current", "/items", "/debug"}) {
        EXPECT_NE(text.find(command), std::string::npos) << command;
    }
    // HELP and AUCTION are recognised without the prefix only.
    EXPECT_EQ(text.find("/help"), std::string::npos);
    EXPECT_EQ(text.find("/HELP"), std::string::npos);
    EXPECT_EQ(text.find("/AUCTION"), std::string::npos);
    EXPECT_EQ(text.find("/auction"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The plain fixture: scenario transcripts rely on its exact texts and values.

TEST(PlainFixture, EveryTextIsTheNameFollowedByItsArguments) {
    std::string error;
    auto file = wg::MessageFile::load(source_path("tests/fixtures/plain/gavryMSG.MCV"), error);
    ASSERT_TRUE(file.has_value()) << error;
    for (const MessageRow& row : catalogue()) {
        const bool characters_only = !row.args.empty() && std::all_of(row.args.begin(), row.args.end(),
                                                                      [](Arg a) { return a == Arg::Character; });
        std::string expected(row.name);
        for (std::size_t i = 0; i < row.args.size(); ++i) {
            expected += i == 0 ? " " : characters_only ? "" : "|";
            switch (kind_of(row.args[i])) {
            case HostArgKind::Integer:
                expected += "%d";
                break;
            case HostArgKind::Character:
                expected += "%c";
                break;
            case HostArgKind::Text:
                expected += "%s";
                break;
            }
        }
        expected += '\r';
        const wg::MessageEntry* entry = file->find(row.number);
        ASSERT_NE(entry, nullptr) << row.name;
        EXPECT_EQ(entry->text, expected) << row.name;
    }
}

TEST(PlainFixture, OptionsAreTheOnesScenariosExpect) {
    std::string error;
    auto file = wg::MessageFile::load(source_path("tests/fixtures/plain/gavryMSG.MCV"), error);
    ASSERT_TRUE(file.has_value()) << error;
    auto entry = [&](int n) {
        const wg::MessageEntry* e = file->find(n);
        EXPECT_NE(e, nullptr) << "option " << n;
        static const wg::MessageEntry none;
        return e ? *e : none;
    };
    EXPECT_EQ(entry(13).value, 10);          // CALLSEC
    EXPECT_EQ(entry(12).value, 5);           // COOLDWN
    EXPECT_EQ(entry(11).value, 60);          // IDLECLK
    EXPECT_FALSE(entry(14).yes);             // ADVERTS
    EXPECT_TRUE(entry(6).yes);               // NEEDPFX
    EXPECT_EQ(entry(7).character, '/');      // PFXCHAR
    EXPECT_TRUE(entry(16).yes);              // LOGSALE
    EXPECT_EQ(entry(17).text, "sales.csv");  // LOGFILE
    EXPECT_EQ(entry(4).text, "items.txt");   // ITEMFILE
}

}  // namespace
