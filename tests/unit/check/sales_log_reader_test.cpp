// Sales log lines read back, and CSV fields a spreadsheet takes as text.
#include "wgserver/check/sales_log_reader.h"

#include <gtest/gtest.h>

#include "wgserver/check/sales_report.h"

namespace {

// The log does not escape quotes inside the buyer or the description, so the parser has to find
// its bearings from the quoted lot and the $ price. In the third row the buyer Bob,"x" ends only
// where "3","$9" begins. The fourth row holds two such pairs, 4 with $5 and 5 with $6: the first
// one wins and the rest stays in the description.
TEST(SaleLine, FieldsAreFoundAroundTheNumbers) {
    struct Row {
        std::string line, buyer, description;
        long lot, price;
    };
    const std::vector<Row> table = {
        {R"(2026-12-22,14:05,"bob","101","$150","Oak desk, two drawers")", "bob", "Oak desk, two drawers", 101, 150},
        {R"(2026-12-22,9:05 ,"a","-7","$0","")", "a", "", -7, 0},
        {R"(2026-12-22,14:05,"Bob,"x"","3","$9","say "hi", ok")", "Bob,\"x\"", "say \"hi\", ok", 3, 9},
        // A description that looks like the middle of a line stays whole.
        {R"(2026-12-22,14:05,"c","4","$5","x","5","$6","y")", "c", "x\",\"5\",\"$6\",\"y", 4, 5},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.line);
        auto sale = wg::parse_sale_line(row.line);
        ASSERT_TRUE(sale);
        EXPECT_EQ(sale->buyer, row.buyer);
        EXPECT_EQ(sale->lot, row.lot);
        EXPECT_EQ(sale->price, row.price);
        EXPECT_EQ(sale->description, row.description);
        EXPECT_EQ(sale->date, "2026-12-22");
    }
    // The log pads a one-digit hour with a space after the time, and the parsed time comes back
    // without it.
    EXPECT_EQ(wg::parse_sale_line(R"(2026-12-22,9:05 ,"a","-7","$0","")")->time, "9:05");
    // The last entry lacks its closing quote, because the raw string ends at the )" right after d.
    for (const char* bad : {"", "garbage", R"(2026-12-22,14:05,"bob","x","$1","d")",
                            R"(2026-12-22,14:05,"bob","1","1","d")", R"(2026-12-22,14:05,"bob","1","$1","d)"})
        EXPECT_FALSE(wg::parse_sale_line(bad)) << bad;
}

// A withdrawal has an empty buyer and the word withdrawn where a sale has its $ price. Both are
// required: the bad lines below name a buyer, give a lot that is no number, or carry a price.
TEST(WithdrawalLine, ReadsTheLotAndNoSale) {
    const std::string line = R"(2026-12-22,14:05,"","12","withdrawn","Oak desk, "as is"")";
    auto lot = wg::parse_withdrawal_line(line);
    ASSERT_TRUE(lot);
    EXPECT_TRUE(lot->withdrawn);
    EXPECT_EQ(lot->lot, 12);
    EXPECT_EQ(lot->buyer, "");
    EXPECT_EQ(lot->description, "Oak desk, \"as is\"");
    EXPECT_FALSE(wg::parse_sale_line(line));  // never read as a sale at some price
    for (const char* bad : {R"(2026-12-22,14:05,"bob","12","withdrawn","d")",
                            R"(2026-12-22,14:05,"","x","withdrawn","d")", R"(2026-12-22,14:05,"","12","$5","d")"})
        EXPECT_FALSE(wg::parse_withdrawal_line(bad)) << bad;
}

// The apostrophe goes on before the quoting is decided, so =1,2 becomes '=1,2 and is then wrapped
// whole, with the apostrophe inside the quotes. A leading tab gets the apostrophe but no quotes.
TEST(CsvField, QuotesWhatNeedsItAndDisarmsFormulas) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {" padded ", "\" padded \""},
        {"=SUM(A1)", "'=SUM(A1)"},
        {"+1", "'+1"},
        {"-5", "'-5"},
        {"@cmd", "'@cmd"},
        {"=1,2", "\"'=1,2\""},
        {"\tx", "'\tx"},
        {"", ""},
    };
    for (const auto& [text, field] : table) EXPECT_EQ(wg::csv_field(text), field) << text;
}

}  // namespace
