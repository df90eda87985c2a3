// Which formatted messages a client message carries: the records of where
// each message's text went in the output buffer, matched against the text sent.
#include "wgserver/host/formatted_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wg {
namespace {

struct Buffer {
    std::string text;
    FormattedMessages log;
    const char* start() const { return text.data(); }

    void format(const std::string& name, const std::string& message) {
        log.add(start(), text.size(), 0, name, {}, message);
        text += message;
    }
    std::vector<std::string> carried(int16_t channel, const std::string& sent) {
        std::vector<std::string> names;
        for (const FormattedMessage* m : log.carried(channel, start(), text, sent)) names.push_back(m->name);
        return names;
    }
};

using Names = std::vector<std::string>;

TEST(FormattedMessages, AClientMessageCarriesTheMessagesOfItsText) {
    Buffer b;
    b.text.reserve(1024);  // the buffer stays where it is, as the host's does
    b.format("NEWBID", "*** New bid! Ann bids 150. ***\r");
    b.format("LINEEND", "\r");
    EXPECT_EQ(b.carried(3, "Auctioneer\t" + b.text), (Names{"NEWBID", "LINEEND"}));
    // Every member of the room gets the same.
    EXPECT_EQ(b.carried(4, "0\tAuctioneer\t\t" + b.text), (Names{"NEWBID", "LINEEND"}));
    // Text not from the buffer carries nothing.
    EXPECT_EQ(b.carried(5, "Somebody\tsomething else"), Names{});
}

TEST(FormattedMessages, ALongOutputInPartsCarriesEachPartsMessages) {
    Buffer b;
    b.text.reserve(1024);
    b.format("SUMHDR", "head\r");
    b.format("SUMLINE", "Ann desk 150\r");
    b.format("SUMLINE", "Bob lamp 40\r");
    b.format("SUMFTR", "foot\r");
    const std::string first = "head\rAnn desk 150\r", second = "Bob lamp 40\rfoot\r";
    for (int16_t channel : {1, 2}) {
        EXPECT_EQ(b.carried(channel, "Auctioneer\t" + first), (Names{"SUMHDR", "SUMLINE"}));
        EXPECT_EQ(b.carried(channel, "Auctioneer\t" + second), (Names{"SUMLINE", "SUMFTR"}));
    }
}

TEST(FormattedMessages, ClearedOrOverwrittenTextNoLongerCounts) {
    Buffer b;
    b.text.reserve(1024);
    b.format("LOWBID", "Sorry, 5 won't do.\r");
    // The module empties the buffer and formats anew at its start.
    b.text.clear();
    b.format("NEWBID", "*** New bid! Ann bids 9. ***\r");
    EXPECT_EQ(b.carried(1, "Auctioneer\t" + b.text), Names{"NEWBID"});
    // Written over by hand, without formatting: the record no longer matches.
    b.text.replace(4, 3, "BID");
    EXPECT_EQ(b.carried(2, "Auctioneer\t" + b.text), Names{});
    // A new module call: what was recorded before is gone.
    b.log.clear();
    EXPECT_EQ(b.carried(3, "Auctioneer\t" + b.text), Names{});
    b.text.clear();
    b.format("NOAUCT", "Nothing.\r");
    EXPECT_EQ(b.carried(3, "Auctioneer\t" + b.text), Names{"NOAUCT"});
}

}  // namespace
}  // namespace wg
