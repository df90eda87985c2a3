// Pending log-ons per address: the cap, and slots given back.
#include "wgserver/net/pending_logons.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using wg::live::PendingLogons;

TEST(PendingLogons, EachAddressHoldsAtMostItsCap) {
    PendingLogons pending(3);
    std::vector<PendingLogons::Slot> slots;
    for (int i = 0; i < 3; ++i) slots.push_back(pending.take("192.0.2.1"));
    for (auto& slot : slots) EXPECT_TRUE(slot);
    EXPECT_FALSE(pending.take("192.0.2.1"));
    EXPECT_TRUE(pending.take("192.0.2.2"));       // another address is not affected
    EXPECT_EQ(pending.pending("192.0.2.2"), 0u);  // that slot went at once
    slots[0].release();                           // logged on
    slots[0].release();                           // once only
    EXPECT_EQ(pending.pending("192.0.2.1"), 2u);
    PendingLogons::Slot moved = std::move(slots[1]);
    EXPECT_FALSE(slots[1]);
    EXPECT_EQ(pending.pending("192.0.2.1"), 2u);
    slots.clear();  // connections gone
    EXPECT_EQ(pending.pending("192.0.2.1"), 1u);
    moved = PendingLogons::Slot();
    EXPECT_EQ(pending.pending("192.0.2.1"), 0u);
}

}  // namespace
