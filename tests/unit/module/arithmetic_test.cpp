// The 16-bit arithmetic of the auction: the suggested minimum next bid and the
// amount of a bid.
#include <gtest/gtest.h>

#include "gavry/engine/auction_clock.h"
#include "gavry/engine/commands.h"

namespace {

struct MinimumRow {
    int high_bid;
    int calls;
    int expected;
};

const MinimumRow minimum_rows[] = {
    {0, 1, 50},          {0, 7, 50},  // no bid worth a suggestion yet
    {10, 1, 21},         {150, 1, 301},       {15, 1, 31},         {15, 2, 23},
    {15, 3, 21},         {15, 4, 19},  // the calls after a bid of 15
    {15, 5, 19},         {15, 6, 18},         {15, 7, 18},         {15, 8, 17},
    {-5, 2, -6},         {-10, 1, -19},      // the quotient truncates toward zero
    {16383, 1, 32767},   {21844, 2, 32767},  // the last values that fit
    {16384, 1, 32767},   {21845, 2, 32767},   {32767, 1, 32767},   {32767, 7, 32767},
    {-16384, 1, -32767}, {-16385, 1, -32768}, {-32768, 1, -32768}, {-32768, 7, -32768},
};

TEST(SuggestedMinimum, WideArithmeticClampedTo16Bits) {
    for (const MinimumRow& row : minimum_rows) {
        SCOPED_TRACE(testing::Message() << row.high_bid << " / " << row.calls);
        EXPECT_EQ(suggested_minimum(static_cast<int16_t>(row.high_bid), static_cast<int16_t>(row.calls)), row.expected);
    }
}

struct AmountRow {
    const char* word;
    bool accepted;
    int amount;
};

const AmountRow amount_rows[] = {
    {"150", true, 150},
    {"0", true, 0},
    {"12abc", true, 12},
    {"1,000", true, 1},
    {"007", true, 7},
    {"32767", true, 32767},
    {"000000000000000032767", true, 32767},
    {"abc", false, 0},
    {"-5", false, 0},
    {"$5", false, 0},
    {"+5", false, 0},
    {" 5", false, 0},
    {"", false, 0},
    {"32768", false, 0},
    {"65536", false, 0},
    {"99999999999999999999", false, 0},
};

TEST(ParseBidAmount, LeadingDigitsWithin16Bits) {
    for (const AmountRow& row : amount_rows) {
        SCOPED_TRACE(row.word);
        int16_t amount = -1;
        EXPECT_EQ(parse_bid_amount(row.word, amount), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(amount, row.amount);
        }
    }
}

}  // namespace
