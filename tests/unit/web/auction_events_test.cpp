// The auctioneer's messages as the page's events: message name and typed
// arguments in, event out; and the room's state kept from them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wgserver/web/auction_events.h"
#include "wgserver/web/room_state.h"

namespace {

using nlohmann::json;
using namespace wg;
using namespace wg::web;

FormattedArg num(int value) { return {HostArgKind::Integer, value, {}}; }
// The argument owns its string, so a temporary can be passed in.
FormattedArg text(std::string value) { return {HostArgKind::Text, 0, std::move(value)}; }
FormattedArg chr(char value) { return {HostArgKind::Character, value, {}}; }

// The number is 99 for every message, which shows that the event is chosen by the name and the
// arguments and does not depend on the number.
FormattedMessage message(std::string name, std::vector<FormattedArg> args) {
    FormattedMessage m;
    m.number = 99;
    m.name = std::move(name);
    m.args = std::move(args);
    return m;
}

// Three things come out for each message: the event, the room flag and a problem. The problem
// stays empty for a known message even when it has no event of its own.
TEST(AuctionEvents, EachMessageNameGivesItsEvent) {
    struct Case {
        std::string name;
        std::vector<FormattedArg> args;
        json event;  // null: text alone
        // Whether the event is the whole room's. The RoomState tests give such events to apply,
        // while a CURITEM, where this is false, goes to learn.
        bool room;
    };
    // A digit at the end of CALL and PATTER moves into the event: CALL3 becomes event CALL with
    // call 3. The two placeholders in brackets become a null high_bidder, and the absentee one
    // also adds "absentee": true. An empty winner in SUMLINE stays an empty string and does not
    // become null. Nested pairs that begin with a string are built by the library as a JSON
    // object.
    const std::vector<Case> cases = {
        {"STARTED", {chr('/'), chr('/'), chr('/'), chr('/'), chr('/'), chr('/')}, {{"event", "STARTED"}}, true},
        {"ITEMUP",
         {text("Oak desk"), num(25)},
         {{"event", "ITEMUP"}, {"description", "Oak desk"}, {"start_bid", 25}},
         true},
        {"NEWBID", {text("Ann"), num(150)}, {{"event", "NEWBID"}, {"high_bidder", "Ann"}, {"high_bid", 150}}, true},
        {"CALL3",
         {text("Oak desk"), num(150), text("Ann"), num(201)},
         {{"event", "CALL"},
          {"call", 3},
          {"description", "Oak desk"},
          {"high_bid", 150},
          {"high_bidder", "Ann"},
          {"min_next_bid", 201}},
         true},
        // Before the first bid the placeholder is no bidder.
        {"CALL1",
         {text("Oak desk"), num(25), text("(Starting Bid)"), num(51)},
         {{"event", "CALL"},
          {"call", 1},
          {"description", "Oak desk"},
          {"high_bid", 25},
          {"high_bidder", nullptr},
          {"min_next_bid", 51}},
         true},
        {"PATTER9",
         {text("Oak desk"), num(30), text("Bob"), num(61)},
         {{"event", "PATTER"},
          {"patter", 9},
          {"description", "Oak desk"},
          {"high_bid", 30},
          {"high_bidder", "Bob"},
          {"min_next_bid", 61}},
         true},
        {"SOLD",
         {text("Ann"), text("Oak desk"), num(150)},
         {{"event", "SOLD"}, {"winner", "Ann"}, {"description", "Oak desk"}, {"sold_price", 150}},
         true},
        {"NOBIDS", {}, {{"event", "NOBIDS"}}, true},
        {"SUMLINE",
         {text(""), text("Lamp"), num(0)},
         {{"event", "SUMLINE"}, {"winner", ""}, {"description", "Lamp"}, {"sold_price", 0}},
         true},
        {"CURITEM",
         {num(101), text("Oak desk"), num(150), text("Ann")},
         {{"event", "CURITEM"},
          {"number", 101},
          {"description", "Oak desk"},
          {"high_bid", 150},
          {"high_bidder", "Ann"}},
         false},
        {"LISTSOLD",
         {num(102), text("Lamp"), num(40), text("Bob")},
         {{"event", "LISTSOLD"}, {"number", 102}, {"description", "Lamp"}, {"sold_price", 40}, {"winner", "Bob"}},
         false},
        {"LISTITEM",
         {num(103), text("Rug"), num(10)},
         {{"event", "LISTITEM"}, {"number", 103}, {"description", "Rug"}, {"start_bid", 10}},
         false},
        {"LOWBID", {num(99), num(100)}, {{"event", "LOWBID"}, {"amount", 99}, {"high_bid", 100}}, false},
        {"BIDUSAGE", {chr('/')}, {{"event", "BIDUSAGE"}}, false},
        {"COOLING", {num(4)}, {{"event", "COOLING"}, {"clock", 4}}, false},
        {"NOAUCT", {}, {{"event", "NOAUCT"}}, false},
        // The desk and absentee bids.
        {"PAUSED", {}, {{"event", "PAUSED"}}, true},
        {"WITHDRAWN", {num(7), text("Lamp")}, {{"event", "WITHDRAWN"}, {"number", 7}, {"description", "Lamp"}}, true},
        {"RETRACTED",
         {num(40), num(25), text("(Starting Bid)")},
         {{"event", "RETRACTED"}, {"retracted_bid", 40}, {"high_bid", 25}, {"high_bidder", nullptr}},
         true},
        {"ABSBID", {num(41)}, {{"event", "ABSBID"}, {"high_bid", 41}}, true},
        {"CALL2",
         {text("Lamp"), num(41), text("(Absentee Bid)"), num(62)},
         {{"event", "CALL"},
          {"call", 2},
          {"description", "Lamp"},
          {"high_bid", 41},
          {"high_bidder", nullptr},
          {"min_next_bid", 62},
          {"absentee", true}},
         true},
        {"MAXSET", {num(150), num(7)}, {{"event", "MAXSET"}, {"amount", 150}, {"number", 7}}, false},
        {"MAXLINE",
         {num(7), text("Lamp"), num(150), text("Ann")},
         {{"event", "MAXLINE"}, {"number", 7}, {"description", "Lamp"}, {"amount", 150}, {"holder", "Ann"}},
         false},
        {"NOSUCHLOT", {text("9")}, {{"event", "NOSUCHLOT"}, {"lot", "9"}}, false},
        // Known texts without an event of their own.
        {"AUCHELP", std::vector<FormattedArg>(18, chr('/')), nullptr, false},
        {"LINEEND", {}, nullptr, false},
        // Invalid 8-bit text is repaired for the page.
        {"NEWBID",
         {text("Jos\xE9"), num(5)},
         {{"event", "NEWBID"}, {"high_bidder", "Jos\xEF\xBF\xBD"}, {"high_bid", 5}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuctionEvent made = auction_event(message(c.name, c.args));
        EXPECT_EQ(made.problem, "");
        EXPECT_EQ(made.room, c.room);
        // Null in the table stands for no event at all, which is not the same as an event that
        // holds JSON null, so it is tested apart.
        if (c.event.is_null())
            EXPECT_FALSE(made.event);
        else
            EXPECT_EQ(made.event.value_or(json()), c.event);
    }
}

// A message that cannot be turned into an event is not an error for the caller: the event is just
// absent, and the reason says why.
TEST(AuctionEvents, ArgumentsThatDoNotFitFallBackToTextWithAReason) {
    struct Case {
        std::string name;
        std::vector<FormattedArg> args;
        std::string problem;
    };
    // Wrong order, too few and too many arguments all give the same sentence, which lists the
    // kinds the page expects. A final digit outside the known range, as in CALL8 or PATTER0, makes
    // the whole name unknown even though the arguments would fit.
    const std::vector<Case> cases = {
        {"NEWBID", {num(150), text("Ann")}, "its arguments are not the page's (text, number)"},
        {"NEWBID", {text("Ann")}, "its arguments are not the page's (text, number)"},
        {"ITEMUP", {text("Desk"), num(1), num(2)}, "its arguments are not the page's (text, number)"},
        {"STARTED",
         {chr('/')},
         "its arguments are not the page's (character, character, character, character, "
         "character, character)"},
        {"CALL8", {text("Desk"), num(1), text("Ann"), num(3)}, "its name CALL8 is not one the page knows"},
        {"PATTER0", {text("Desk"), num(1), text("Ann"), num(3)}, "its name PATTER0 is not one the page knows"},
        {"NEW_BID", {text("Ann"), num(150)}, "its name NEW_BID is not one the page knows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuctionEvent made = auction_event(message(c.name, c.args));
        EXPECT_FALSE(made.event);
        EXPECT_EQ(made.problem, c.problem);
    }
}

// Building events through auction_event ties the room tests to the real event format. value()
// throws when a message gives no event, so a mistake in a test's arguments shows at once.
json event_of(std::string name, std::vector<FormattedArg> args) {
    return auction_event(message(std::move(name), std::move(args))).event.value();
}

// One lot is followed on a single timeline, so each step depends on the times of the earlier ones.
// Changing one time shifts the countdowns expected after it.
TEST(RoomState, FollowsALotFromItsCallToItsSale) {
    // 10 is the seconds between calls and 5 the ticks of the cooling time; the expected values
    // below are worked out from them.
    RoomState room({10, 5});
    // The first number drives the countdowns, and the second is the one stored as "at" in the
    // history. They differ by 4000 in this test so that a mix-up shows.
    RoomTime t{1000, 5000};
    room.apply(event_of("STARTED", std::vector<FormattedArg>(6, chr('/'))), t);
    EXPECT_EQ(room.snapshot(t)["phase"], "starting");
    t = {3000, 7000};
    room.apply(event_of("ITEMUP", {text("Oak desk"), num(25)}), t);
    json s = room.snapshot({4000, 8000});
    EXPECT_EQ(s["phase"], "bidding");
    EXPECT_EQ(s["lot"]["description"], "Oak desk");
    // Until someone bids, the starting bid stands as the high bid with no bidder.
    EXPECT_EQ(s["high_bid"], 25);
    EXPECT_EQ(s["high_bidder"], nullptr);
    EXPECT_EQ(s["call"], 0);
    // The lot came up at 3000 and the first call is due 10 seconds later, at 13000. The snapshot
    // is taken at 4000, so 9000 are left.
    EXPECT_EQ(s["next_call_in_ms"], 9000);

    room.apply(event_of("CALL1", {text("Oak desk"), num(25), text("(Starting Bid)"), num(51)}), {13000, 17000});
    room.apply(event_of("NEWBID", {text("Ann"), num(30)}), {15000, 19000});
    // Somebody's "current" tells the lot's number.
    room.learn(event_of("CURITEM", {num(101), text("Oak desk"), num(30), text("Ann")}));
    s = room.snapshot({16000, 20000});
    EXPECT_EQ(s["lot"]["number"], 101);
    EXPECT_EQ(s["high_bid"], 30);
    EXPECT_EQ(s["high_bidder"], "Ann");
    EXPECT_EQ(s["call"], 0);                // the calls start again
    // CALL1 at 13000 set the next call for 23000. The bid at 15000 puts the count back to 0 but
    // not the clock, so at 16000 there are 7000 left.
    EXPECT_EQ(s["next_call_in_ms"], 7000);  // but the next one stays where it was
    // Only real bids are recorded: neither the starting bid nor CALL1 has added a line.
    EXPECT_EQ(s["history"], json::parse(R"([{"bidder":"Ann","amount":30,"at":19000}])"));

    room.apply(event_of("PATTER4", {text("Oak desk"), num(30), text("Ann"), num(61)}), {23000, 27000});
    room.apply(event_of("CALL2", {text("Oak desk"), num(30), text("Ann"), num(46)}), {33000, 37000});
    s = room.snapshot({33000, 37000});
    EXPECT_EQ(s["call"], 2);
    // The latest message wins: CALL2 brings 46 in place of the 61 that came with PATTER4.
    EXPECT_EQ(s["min_next_bid"], 46);

    room.apply(event_of("SOLD", {text("Ann"), text("Oak desk"), num(30)}), {93000, 97000});
    s = room.snapshot({93000, 97000});
    EXPECT_EQ(s["phase"], "sold");
    EXPECT_EQ(s["result"], json::parse(R"({"sold":true,"winner":"Ann","price":30,"description":"Oak desk"})"));

    room.apply(event_of("SUMHDR", {}), {103000, 107000});
    room.apply(event_of("SUMLINE", {text("Ann"), text("Oak desk"), num(30)}), {103000, 107000});
    // The heading and the line of the summary together count as one ended auction.
    EXPECT_EQ(room.auctions_ended(), 1u);
    s = room.snapshot({113000, 117000});
    EXPECT_EQ(s["phase"], "cooling");
    EXPECT_EQ(s["lot"], nullptr);
    // The cooling began at 103000 and lasts 5 times 11 seconds, 55000 in all. At 113000, 45000 are
    // left.
    EXPECT_EQ(s["cooldown_left_ms"], 45000);  // 5 ticks, each after 1 + 10 seconds
    // The end of the cooling is reached at 103000 + 55000 = 158000. No message announces it; the
    // snapshot finds it from the time alone. The 0 shows that the second number plays no part.
    EXPECT_EQ(room.snapshot({158000, 0})["phase"], "idle");
}

// The lot comes up at 0, so its first call is due at 10000. The bids do not move that, which is
// what the countdowns below rest on.
TEST(RoomState, KeepsThePauseTheRetractedBidAndTheAbsenteeBid) {
    RoomState room({10, 5});
    room.apply(event_of("ITEMUP", {text("Lamp"), num(25)}), {0, 0});
    room.apply(event_of("NEWBID", {text("Ann"), num(30)}), {1000, 1000});
    room.apply(event_of("ABSBID", {num(31)}), {1000, 1000});
    json s = room.snapshot({1000, 1000});
    EXPECT_EQ(s["high_bid"], 31);
    EXPECT_EQ(s["high_bidder"], nullptr);
    EXPECT_EQ(s["absentee"], true);
    // An absentee bid goes into the history with an empty bidder, while the snapshot's high_bidder
    // for the same bid is null.
    EXPECT_EQ(s["history"].back(), json::parse(R"({"bidder":"","amount":31,"at":1000,"absentee":true})"));
    // Stopped 4 seconds into the call, the clock keeps its 6 seconds for as long as it stands.
    room.apply(event_of("PAUSED", {}), {4000, 4000});
    s = room.snapshot({60000, 60000});
    EXPECT_EQ(s["paused"], true);
    EXPECT_EQ(s["next_call_in_ms"], 6000);
    room.apply(event_of("RESUMED", {}), {60000, 60000});
    room.apply(event_of("RETRACTED", {num(31), num(30), text("Ann")}), {61000, 61000});
    s = room.snapshot({61000, 61000});
    EXPECT_EQ(s["paused"], false);
    // Resumed at 60000 with 6000 left, the call is due at 66000, so 5000 remain at 61000.
    // Retracting the bid does not start the clock again.
    EXPECT_EQ(s["next_call_in_ms"], 5000);
    EXPECT_EQ(s["high_bid"], 30);
    EXPECT_EQ(s["high_bidder"], "Ann");
    EXPECT_EQ(s["absentee"], false);
    // The retracted 31 is taken out of the history and no entry is added for the retraction, which
    // leaves only the bid of 30.
    EXPECT_EQ(s["history"].size(), 1u);
    room.apply(event_of("WITHDRAWN", {num(7), text("Lamp")}), {62000, 62000});
    s = room.snapshot({62000, 62000});
    EXPECT_EQ(s["phase"], "passed");
    // A withdrawn lot ends as passed. Its result carries "withdrawn" and has neither a winner nor
    // a price.
    EXPECT_EQ(s["result"], json::parse(R"({"sold":false,"withdrawn":true,"description":"Lamp"})"));
}

// No ITEMUP was seen here. A call carries the description, the bid and the bidder, which is enough
// to open the lot and go straight to bidding.
TEST(RoomState, APageThatCameInMidLotLearnsItFromTheNextCall) {
    RoomState room;
    room.apply(event_of("CALL5", {text("Lamp"), num(40), text("Bob"), num(48)}), {1000, 1000});
    json s = room.snapshot({1000, 1000});
    EXPECT_EQ(s["phase"], "bidding");
    EXPECT_EQ(s["lot"]["description"], "Lamp");
    EXPECT_EQ(s["high_bidder"], "Bob");
    EXPECT_EQ(s["call"], 5);
}

TEST(RoomState, KeepsTheLastHundredLines) {
    RoomState room;
    // The number serves as both times and as part of the text, so a line can be matched with its
    // time at the end.
    for (int i = 0; i < 130; ++i) room.add_line("talk", "Ann", "line " + std::to_string(i), {i, i});
    json lines = room.lines();
    // The first and last elements are read next, so the size has to be right before going on.
    ASSERT_EQ(lines.size(), RoomState::MAX_LINES);
    // Of 130 lines the oldest 30, numbered 0 to 29, have been dropped, and the order is oldest
    // first.
    EXPECT_EQ(lines.front()["text"], "line 30");
    EXPECT_EQ(lines.back()["text"], "line 129");
    EXPECT_EQ(lines.back()["at"], 129);
}

}  // namespace
