// Dealing connections to I/O threads: a small room on few threads, a big one
// on all of them evenly, and a thread emptied by closes filled up first.
#include "wgserver/net/io_dealer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

struct Row {
    const char* what;
    std::size_t threads;
    std::size_t fill;
    std::size_t connections;
    std::vector<std::size_t> held_after;  // connections on each thread once all are dealt
};

class IoDealing : public testing::TestWithParam<Row> {};

TEST_P(IoDealing, DealsAsTheRowSays) {
    const Row& row = GetParam();
    wg::live::IoDealer dealer(row.fill);
    std::vector<std::size_t> held(row.threads, 0);
    for (std::size_t i = 0; i < row.connections; ++i) {
        const std::size_t chosen = dealer.deal(held);
        ASSERT_LT(chosen, held.size()) << "connection " << i;
        ++held[chosen];
    }
    EXPECT_EQ(held, row.held_after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IoDealing,
    testing::Values(Row{"a small room keeps to one thread", 8, 64, 50, {50, 0, 0, 0, 0, 0, 0, 0}},
                    Row{"the next thread once the first is full", 8, 64, 100, {64, 36, 0, 0, 0, 0, 0, 0}},
                    Row{"a big room spread evenly", 8, 64, 1000, {125, 125, 125, 125, 125, 125, 125, 125}},
                    Row{"past every thread's fill, the least loaded", 4, 64, 258, {65, 65, 64, 64}},
                    Row{"a fill of one deals in turn", 4, 1, 6, {2, 2, 1, 1}},
                    Row{"a fill of zero is taken as one", 3, 0, 3, {1, 1, 1}},
                    Row{"one thread takes everything", 1, 64, 200, {200}}),
    [](const testing::TestParamInfo<Row>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

TEST(IoDealer, ThreadsEmptiedByClosesAreFilledBeforeAnotherIsWoken) {
    wg::live::IoDealer dealer(2);
    std::vector<std::size_t> held(3, 0);
    for (int i = 0; i < 4; ++i) ++held[dealer.deal(held)];
    EXPECT_EQ(held, (std::vector<std::size_t>{2, 2, 0}));
    held[0] = 0;  // both of the first thread's connections closed
    ++held[dealer.deal(held)];
    ++held[dealer.deal(held)];
    EXPECT_EQ(held, (std::vector<std::size_t>{2, 2, 0}));
    ++held[dealer.deal(held)];
    EXPECT_EQ(held, (std::vector<std::size_t>{2, 2, 1}));
    EXPECT_EQ(dealer.in_use(), 3u);
}

}  // namespace
