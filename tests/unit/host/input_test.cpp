// The input line: cutting and trimming typed lines, splitting in place, rejoining.
#include "wgserver/host/input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace wg {
namespace {

// One row of the table: typed goes in through set_typed, line is the text expected both before
// parse and after rejoin, and words is the split expected in between.
struct SplitCase {
    std::string typed;
    std::string line;  // after cutting and trimming
    std::vector<std::string> words;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

// Single blanks between words and none in front: many_words(3) is "w1 w2 w3", which splits into
// word_list(3).
std::string many_words(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += (i > 1 ? " w" : "w") + std::to_string(i);
    return text;
}

std::vector<std::string> word_list(int count) {
    std::vector<std::string> words;
    for (int i = 1; i <= count; ++i) words.push_back("w" + std::to_string(i));
    return words;
}

TEST_P(SplitTest, SplitsInPlaceAndRejoinsExactly) {
    const SplitCase& c = GetParam();
    InputLine input;
    input.set_typed(c.typed);
    ASSERT_EQ(std::string(input.text()), c.line);
    input.parse();
    ASSERT_EQ(input.count(), static_cast<int16_t>(c.words.size()));
    for (std::size_t i = 0; i < c.words.size(); ++i) {
        EXPECT_EQ(std::string(input.words()[i]), c.words[i]) << "word " << i;
        EXPECT_GE(input.words()[i], input.line());  // in place
    }
    // The entry after the last word must be readable and empty, so with 32 words index 32 is still
    // a valid entry.
    EXPECT_STREQ(input.words()[c.words.size()], "");
    // Splitting must not lose the separators: "/bid   150" has to come back with its three blanks,
    // and a tab as a tab.
    input.rejoin();
    EXPECT_EQ(std::string(input.text()), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitTest,
    testing::Values(SplitCase{"", "", {}}, SplitCase{"   ", "", {}}, SplitCase{"one", "one", {"one"}},
                    SplitCase{"  /bid   150  ", "/bid   150", {"/bid", "150"}},
                    SplitCase{"a\tb \t c", "a\tb \t c", {"a", "b", "c"}},
                    SplitCase{many_words(32), many_words(32), word_list(32)},
                    // The 32nd word keeps the rest of the line, blanks and all.
                    SplitCase{many_words(31) + " w32  w33 w34", many_words(31) + " w32  w33 w34",
                              [] {
                                  auto words = word_list(31);
                                  words.push_back("w32  w33 w34");
                                  return words;
                              }()},
                    // Cut to 255 characters first, then trimmed: the blank at 255 goes.
                    SplitCase{std::string(254, 'x') + " y", std::string(254, 'x'), {std::string(254, 'x')}},
                    SplitCase{std::string(300, 'z'), std::string(255, 'z'), {std::string(255, 'z')}}));

TEST(InputLine, ParseDoesNotTrimAndSkipsLeadingBlanks) {
    InputLine input;
    // set_raw keeps the outer blanks that set_typed would cut. The trailing two must not produce
    // an empty third word.
    input.set_raw("  x  y  ");
    input.parse();
    ASSERT_EQ(input.count(), 2);
    EXPECT_STREQ(input.words()[0], "x");
    EXPECT_STREQ(input.words()[1], "y");
    input.rejoin();
    EXPECT_EQ(std::string(input.text()), "  x  y  ");
}

TEST(InputLine, ResplitAfterAModuleEditsTheLine) {
    // As the auction module does: rejoin, drop the prefix character, split again.
    InputLine input;
    input.set_typed("/bid 150");
    input.parse();
    input.rejoin();
    char* line = input.line();
    // The length must be taken after rejoin, since a split line ends at its first word. For "/bid
    // 150" strlen is 8, which from line + 1 covers "bid 150" and its NUL. The ranges overlap,
    // hence memmove.
    std::memmove(line, line + 1, std::strlen(line));
    input.parse();
    ASSERT_EQ(input.count(), 2);
    EXPECT_STREQ(input.words()[0], "bid");
    EXPECT_STREQ(input.words()[1], "150");
    input.rejoin();
    EXPECT_EQ(std::string(input.text()), "bid 150");
}

TEST(InputLine, UnterminatedLineIsBoundedByItsSize) {
    InputLine input;
    // Every byte is filled, so there is no NUL to stop at. The last byte gives way to the
    // terminator, leaving one word of HOST_INPUT_SIZE - 1 characters.
    std::memset(input.line(), 'q', HOST_INPUT_SIZE);
    input.parse();
    ASSERT_EQ(input.count(), 1);
    EXPECT_EQ(std::strlen(input.words()[0]), HOST_INPUT_SIZE - 1);
}

}  // namespace
}  // namespace wg
