// Items lines: what the scanner accepts, the fields it gives, what it refuses,
// and how the reader cuts a file into pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gavry/engine/catalogue.h"

namespace {

struct GoodLine {
    std::string line;
    int number;
    int start_bid;
    std::string contact;
    std::string description;
};

const GoodLine good_lines[] = {
    {"7,25,SELLER,Oak chair, two drawers\n", 7, 25, "SELLER", "Oak chair, two drawers"},
    {"1,2,c,d", 1, 2, "c", "d"},                                // last line without a line end
    {"  7,\t25,S,D\n", 7, 25, "S", "D"},                        // blanks before the numbers
    {"\v\f1,\r2,c,d\n", 1, 2, "c", "d"},                        // every isspace blank
    {"1,2, contact , desc  \n", 1, 2, " contact ", " desc  "},  // blanks kept in the texts
    {"-5,+10,c,d\n", -5, 10, "c", "d"},
    {"007,-0,c,d\n", 7, 0, "c", "d"},
    {"32767,-32768,c,d\n", 32767, -32768, "c", "d"},  // the 16-bit edges
    {"1,2,c,d,e,,f\n", 1, 2, "c", "d,e,,f"},          // only three commas separate
    {"1,2,c,50% \"off\" %s\n", 1, 2, "c", "50% \"off\" %s"},
    {"1,2,c,d\rx\n", 1, 2, "c", "d\rx"},                   // a lone CR is a character
    {std::string("1,2,c,d\0tail\n", 13), 1, 2, "c", "d"},  // a NUL ends the text
    {"1,2,c,d\n\n", 1, 2, "c", "d"},                       // the scan stops at the first line end
    {"1,2," + std::string(79, 'k') + ",d\n", 1, 2, std::string(79, 'k'), "d"},
    {"1,2,c," + std::string(243, 'x') + "\n", 1, 2, "c", std::string(243, 'x')},
};

const std::string bad_lines[] = {
    "",
    "\n",
    "   \n",
    "7 ,25,c,d\n",  // a blank between a number and its comma
    "7,25 ,c,d\n",
    "7,25,,d\n",  // empty contact
    "7,25,c,\n",  // empty description
    "7,25,c,",
    "7,25,c\n",  // no third comma
    "7,25\n",
    "7\n",
    "x,25,c,d\n",
    "-,25,c,d\n",
    "+ 5,25,c,d\n",
    "--5,25,c,d\n",
    "7;25,c,d\n",
    ",7,25,c,d\n",
    "0x10,2,c,d\n",
    "32768,1,c,d\n",  // outside the 16-bit range
    "1,-32769,c,d\n",
    "99999999999999999999999,1,c,d\n",
    std::string("1,2\0,c,d\n", 9),
};

TEST(ScanItemLine, GoodLinesGiveTheirFourFields) {
    for (const GoodLine& row : good_lines) {
        SCOPED_TRACE(row.line);
        AuctionItem item{};
        bool cut = true;
        ASSERT_EQ(scan_item_line(row.line, item, cut), ScanResult::Good);
        EXPECT_EQ(item.number, row.number);
        EXPECT_EQ(item.start_bid, row.start_bid);
        EXPECT_EQ(std::string(item.contact), row.contact);
        EXPECT_EQ(std::string(item.description), row.description);
        EXPECT_FALSE(cut);
        EXPECT_EQ(item.winner[0], '\0');
        EXPECT_EQ(item.sold_price, 0);
    }
}

TEST(ScanItemLine, BadLinesAreRefused) {
    for (const std::string& line : bad_lines) {
        SCOPED_TRACE(line);
        AuctionItem item{};
        bool cut = false;
        EXPECT_EQ(scan_item_line(line, item, cut), ScanResult::Bad);
    }
}

TEST(ScanItemLine, LongContactIsCutTo79) {
    AuctionItem item{};
    bool cut = false;
    const std::string line = "1,2," + std::string(120, 'k') + ",desc\n";
    ASSERT_EQ(scan_item_line(line, item, cut), ScanResult::Good);
    EXPECT_TRUE(cut);
    EXPECT_EQ(std::string(item.contact), std::string(79, 'k'));
    EXPECT_EQ(std::string(item.description), "desc");
}

std::vector<std::string> pieces_of(const std::string& content) {
    std::FILE* file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    std::vector<std::string> pieces;
    char buffer[ITEM_PIECE_MAX + 1];
    std::size_t length;
    while ((length = read_item_piece(file, buffer)) > 0) {
        EXPECT_EQ(buffer[length], '\0');
        pieces.emplace_back(buffer, length);
    }
    std::fclose(file);
    return pieces;
}

TEST(ReadItemPiece, CrLfAndLfAreOneLineEnd) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(pieces_of("a\r\nb\nc\rd\ne"), (Pieces{"a\n", "b\n", "c\rd\n", "e"}));
    EXPECT_EQ(pieces_of("a\r"), (Pieces{"a\r"}));
    EXPECT_EQ(pieces_of("a\n\n"), (Pieces{"a\n", "\n"}));
    EXPECT_EQ(pieces_of(""), Pieces{});
}

TEST(ReadItemPiece, PiecesHoldAtMost249Characters) {
    using Pieces = std::vector<std::string>;
    const std::string l248(248, 'x');
    const std::string l249(249, 'y');
    EXPECT_EQ(pieces_of(l248 + "\r\n"), (Pieces{l248 + "\n"}));  // CR LF counts as one
    EXPECT_EQ(pieces_of(l248 + "\n"), (Pieces{l248 + "\n"}));
    EXPECT_EQ(pieces_of(l249 + "\r\n"), (Pieces{l249, "\n"}));
    EXPECT_EQ(pieces_of(l249 + "zz\n"), (Pieces{l249, "zz\n"}));
}

}  // namespace
