// The live teleconference: channels, its commands and talk, against a recording server.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "wgserver/live/teleconference.h"

namespace wg::live {
namespace {

// Plays the host for the teleconference: keeps what each channel was sent and where it was placed,
// so tests can compare exact output.
struct RecordingPlace : ChatPlace {
    // user_id_of() looks names up with at(), which throws for a channel not listed; a test with
    // more users must add their names before they enter.
    std::map<int16_t, std::string> names{{0, "ann"}, {1, "ben"}, {2, "cy"}};
    std::map<int16_t, std::string> got;
    // The addresses of the texts sent, kept to compare and not to read: the strings may be gone by
    // then. Equal addresses show that two members were given the same buffer.
    std::map<int16_t, std::vector<const std::string*>> buffers;
    // Filled by place_in_chat() alone, so a channel missing here was never placed by the
    // teleconference.
    std::map<int16_t, int16_t> substate;
    std::vector<int16_t> menus;

    void place_in_chat(int16_t channel, int16_t s) override { substate[channel] = s; }
    void back_to_menu(int16_t channel) override { menus.push_back(channel); }
    void send_to(int16_t channel, const SharedText& text) override {
        got[channel] += *text;
        buffers[channel].push_back(text.get());
    }
    std::string user_id_of(int16_t channel) const override { return names.at(channel); }
    // Hands over the output and leaves it empty, so the next check sees just what came after this
    // one.
    std::string take(int16_t channel) { return std::exchange(got[channel], {}); }
};

class TeleconferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int16_t ch : {0, 1, 2}) chat.enter(ch);
        // A second loop, because each arrival is also announced to those who came earlier;
        // emptying inside the first would leave ann and ben with later notices.
        for (int16_t ch : {0, 1, 2}) place.take(ch);
    }
    // Gives the same text as both forms of the line; a test in which they differ calls chat.line()
    // itself.
    void type(int16_t channel, const std::string& line) { chat.line(channel, line, line); }

    RecordingPlace place;
    // Holds a reference to place, so it must be declared after it: it is then built later and
    // destroyed sooner.
    Teleconference chat{place};
};

TEST(Teleconference, ArrivalsAreAnnouncedAndNewcomersToldWhoIsThere) {
    RecordingPlace place;
    Teleconference chat(place);
    chat.enter(0);
    // Searched for rather than compared whole, since entering main sends more than this sentence.
    EXPECT_NE(place.take(0).find("You are alone in main.\r\n"), std::string::npos);
    EXPECT_EQ(place.substate.at(0), MAIN_SUBSTATE);
    chat.enter(1);
    EXPECT_EQ(place.take(0), "*** ben has joined main.\r\n");
    EXPECT_NE(place.take(1).find("You are in main with ann.\r\n"), std::string::npos);
    // Straight into the auction room: a word of that room only.
    chat.enter_auction_room(2);
    EXPECT_EQ(place.take(2), "You are alone in auction.\r\n");
    EXPECT_EQ(place.substate.at(2), AUCTION_SUBSTATE);
    EXPECT_EQ(place.take(0), "");
}

TEST_F(TeleconferenceTest, TalkGoesToTheOthersOnceFormatted) {
    type(0, "hello there");
    EXPECT_EQ(place.take(0), "");
    EXPECT_EQ(place.take(1), "ann: hello there\r\n");
    EXPECT_EQ(place.take(2), "ann: hello there\r\n");
    // One buffer for every member.
    EXPECT_EQ(place.buffers[1].back(), place.buffers[2].back());
}

// No row moves ann out of main or changes the members, so the rows can stand in any order. Each
// answer must reach her and leave ben with nothing.
TEST_F(TeleconferenceTest, CommandsAnswerTheirTypist) {
    struct Row {
        std::string typed, answer;
    };
    // The second bad name has 17 letters, one past the limit. "/join MAIN" shows that names ignore
    // case, and "help" and "?" are commands even without the slash.
    const std::vector<Row> rows = {
        {"/join", "Usage: /join NAME, for example /join auction\r\n"},
        {"/join bad!name", "A channel name is 1 to 16 letters, digits, - or _.\r\n"},
        {"/join abcdefghijklmnopq", "A channel name is 1 to 16 letters, digits, - or _.\r\n"},
        {"/join MAIN", "You are in main already.\r\n"},
        {"/who", "In main: ann ben cy\r\n"},
        {"/bid 10", "/bid works in the auction room: /join auction\r\n"},
        {"/jion auction", "Unknown command /jion. Did you mean /join auction?\r\n"},
        {"/frobnicate", "Unknown command /frobnicate. /help lists the commands.\r\n"},
        {"/HELP", Teleconference::help_text()},
        {"help", Teleconference::help_text()},
        {"?", Teleconference::help_text()},
    };
    for (const Row& row : rows) {
        type(0, row.typed);
        EXPECT_EQ(place.take(0), row.answer) << row.typed;
        EXPECT_EQ(place.take(1), "") << row.typed;
    }
}

TEST_F(TeleconferenceTest, CommandsAreReadFromTheLineAsTyped) {
    // In the auction room the auction drops the prefix of a word it does not know.
    chat.line(0, "/who", "who");
    EXPECT_EQ(place.take(0), "In main: ann ben cy\r\n");
    // Had the shortened "who" been used, ben would have received it as talk.
    EXPECT_EQ(place.take(1), "");
}

TEST_F(TeleconferenceTest, JoiningMovesAndTellsBothRooms) {
    type(0, "/join auction");
    EXPECT_EQ(place.substate.at(0), AUCTION_SUBSTATE);
    EXPECT_EQ(place.take(0), "You are alone in auction.\r\n");
    EXPECT_EQ(place.take(1), "*** ann has left main.\r\n");
    // The capital letter must lead to the same room, not make a second one.
    type(1, "/join Auction");
    EXPECT_EQ(place.take(0), "*** ben has joined auction.\r\n");
    EXPECT_EQ(chat.channel_name(1), "auction");
    // cy's output was not taken in between, so both departures are there, in order.
    EXPECT_EQ(place.take(2), "*** ann has left main.\r\n*** ben has left main.\r\n");
    // A line without the slash is talk in the auction room too, and stays within it.
    type(1, "bid talk");
    EXPECT_EQ(place.take(0), "ben: bid talk\r\n");
    EXPECT_EQ(place.take(2), "");
}

TEST_F(TeleconferenceTest, UserChannelsComeAndGo) {
    type(0, "/join games");
    EXPECT_GT(place.substate.at(0), 0);
    // Clears the notice of ann's departure, which would otherwise precede the list compared below.
    place.take(2);
    type(2, "/channels");
    // The auction room is listed even when empty, and channels made by users come after the two
    // standing ones. A count of one reads "user", not "users".
    EXPECT_EQ(place.take(2),
              "Channels:\r\n"
              "  auction           0 users\r\n"
              "  main              2 users: ben, cy\r\n"
              "  games             1 user: ann\r\n");
    type(0, "/leave");
    // Leaving leads to the menu, not back to main, and the emptied channel drops out of the next
    // list.
    EXPECT_EQ(place.menus, std::vector<int16_t>{0});
    EXPECT_FALSE(chat.is_member(0));
    type(2, "/channels");
    EXPECT_EQ(place.take(2).find("games"), std::string::npos);
}

TEST(Teleconference, ChannelsNameTheFirstTwentyOfACrowdedRoom) {
    RecordingPlace place;
    Teleconference chat(place);
    for (int16_t ch = 0; ch < 25; ++ch) {
        // The name must be set before enter(), which may ask for it. Arrival order is the reverse
        // of the sorted order, so a list in order of arrival would fail.
        place.names[ch] = "u" + std::to_string(99 - ch);  // u99 down to u75: shown sorted
        chat.enter(ch);
    }
    place.take(0);
    chat.line(0, "/channels", "/channels");
    std::string names;
    // Builds ": u75, u76" and so on up to u94: the first twenty of 25 sorted names, which leaves 5
    // for "and 5 more".
    for (int n = 75; n < 95; ++n) names += (names.empty() ? ": u" : ", u") + std::to_string(n);
    EXPECT_EQ(place.take(0),
              "Channels:\r\n"
              "  auction           0 users\r\n"
              "  main              25 users" +
                  names + " and 5 more\r\n");
}

// rejoin() restores membership from the substate alone: no notice goes out and the host is not
// asked to place anyone.
TEST(Teleconference, AUserPutBackAfterATakeoverIsInHisRoomWithNothingSaid) {
    RecordingPlace place;
    Teleconference chat(place);
    chat.enter_auction_room(0);
    place.take(0);
    EXPECT_TRUE(chat.rejoin(1, AUCTION_SUBSTATE));
    EXPECT_TRUE(chat.rejoin(2, MAIN_SUBSTATE));
    // A channel some user made has a name this process never heard.
    EXPECT_FALSE(chat.rejoin(2, 7));
    EXPECT_EQ(place.take(0) + place.take(1) + place.take(2), "");
    EXPECT_TRUE(place.substate.count(1) == 0 && place.substate.count(2) == 0);  // the host has them placed already
    EXPECT_EQ(chat.channel_name(1), "auction");
    EXPECT_EQ(chat.channel_name(2), "main");
    chat.line(1, "back", "back");
    EXPECT_EQ(place.take(0), "ben: back\r\n");
    EXPECT_EQ(place.take(2), "");
}

// A lost user is announced to the room just like one who joins another, and is no longer listed.
TEST_F(TeleconferenceTest, GoneIsADeparture) {
    chat.gone(1);
    EXPECT_EQ(place.take(0), "*** ben has left main.\r\n");
    type(0, "/who");
    EXPECT_EQ(place.take(0), "In main: ann cy\r\n");
}

// The limit counts the channels a user made that are still open, whether or not he is in them. At
// the refusal ann sits in a3 while ben holds a1 open and cy a2.
TEST_F(TeleconferenceTest, AUserMakesOnlySoManyChannelsOpenAtOnce) {
    // ann makes three channels; the others keep two of them open.
    type(0, "/join a1");
    type(1, "/join a1");
    type(0, "/join a2");
    type(2, "/join a2");
    type(0, "/join a3");
    place.take(0);
    type(0, "/join a4");
    EXPECT_EQ(place.take(0),
              "You have made 3 channels that are open already; join one of those, or wait until one empties.\r\n");
    // ben leaves a1 by this, which empties it; when a3 goes as well, a2 is the last of ann's three
    // and a4 is allowed.
    type(1, "/join b1");  // anyone else still may
    // Searched for, because ben's earlier notices were never taken and stand before this answer.
    EXPECT_NE(place.take(1).find("You are alone in b1."), std::string::npos);
    type(0, "/join main");  // a3 empties and goes
    type(0, "/join a4");
    EXPECT_NE(place.take(0).find("You are alone in a4."), std::string::npos);
}

}  // namespace
}  // namespace wg::live
