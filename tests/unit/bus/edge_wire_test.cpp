// The edge's events and the core's batches as stream entries: through a real
// redis-server and back unchanged, and every malformed entry refused with what is wrong.
#include "wgserver/bus/edge_wire.h"

#include <gtest/gtest.h>

#include "tests/unit/bus/redis_server.h"
#include "wgserver/bus/redis_client.h"

namespace wg::bus {
namespace {

using test::run_until;

// Edge events and batches are turned into XADD commands, stored by a redis-server, read back with
// XREAD and decoded, and each field is compared with what was sent. This helper makes that a plain
// sequence: it sends one command and runs the io_context until the reply is there. The tests of
// malformed input need no server: fields() builds the reply a stream entry would have, and the
// decoders must return nothing and put the reason in the error string.
Reply call(boost::asio::io_context& io, RedisClient& client, std::vector<std::string> args) {
    std::optional<Reply> reply;
    client.command(std::move(args), [&](const Reply& r) { reply = r; });
    EXPECT_TRUE(run_until(io, [&] { return reply.has_value(); }));
    // A reply that never came is handed back as an error, so the callers' is_error() checks fail
    // instead of an empty optional being read.
    return reply.value_or(Reply::error("no reply"));
}

// A field list as a stream entry's: name, value, name, value...
Reply fields(std::vector<std::string> parts) {
    // The parts are taken as they come, with no check that they pair up, because one row below
    // needs a name without a value.
    Reply reply;
    reply.type = Reply::Type::Array;
    for (std::string& part : parts) {
        Reply element;
        element.type = Reply::Type::String;
        element.str = std::move(part);
        reply.elements.push_back(std::move(element));
    }
    return reply;
}

TEST(EdgeWire, EventsAndBatchesComeBackFromRedisAsTheyWent) {
    WG_NEED_REDIS();
    test::RedisServer server;
    boost::asio::io_context io;
    auto client = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    client->start();
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after "bid". The line end, the 0xff byte and the space would show up any place where the
    // wire format splits or escapes text.
    const std::string binary("bid\0\xff\r\n 5", 9);
    // The sequence numbers rise from 1 to 8 over all connections of the edge. The heartbeat
    // belongs to no connection and has 0 there, and one line has an empty text, which must come
    // back as a line and not be refused as lacking its text.
    const std::vector<EdgeEvent> events = {
        {EdgeEvent::Kind::Open, "host/12/ab", 1, 7, "telnet", "127.0.0.1", ""},
        {EdgeEvent::Kind::Line, "host/12/ab", 2, 7, "", "", binary},
        {EdgeEvent::Kind::Line, "host/12/ab", 3, 7, "", "", ""},
        {EdgeEvent::Kind::Mode, "host/12/ab", 4, 7, "", "", "line mode"},
        {EdgeEvent::Kind::Closed, "host/12/ab", 5, 7, "", "", ""},
        {EdgeEvent::Kind::Heartbeat, "host/12/ab", 6, 0, "", "", ""},
        {EdgeEvent::Kind::Open, "host/12/ab", 7, 8, "page", "::1", ""},
        {EdgeEvent::Kind::Page, "host/12/ab", 8, 8, "", "", R"({"type":"logon","user":"a b","password":"\u00e9"})"},
    };
    // Each command is answered before the next is sent, so the stream holds the events in this
    // order and they can be compared by index below.
    for (const EdgeEvent& event : events)
        EXPECT_FALSE(call(io, *client, xadd_event_command("gv:t:in", event)).is_error());
    EdgeBatch batch;
    // The largest 64-bit unsigned number, which would be changed by any step that went through a
    // signed or narrower type.
    batch.run = 18446744073709551615u;
    batch.seq = 41;
    batch.upto = 9007;
    // Items name a text by its index here: 0 is the binary one, 1 the empty one, 2 "Alice".
    batch.texts = {binary, "", "Alice"};
    // The members are kind, text index, flag, mode and connections, then for a page whether it has
    // a text, its kind and its number. One connection list is out of order on purpose, and
    // 4294967295 is the highest page number taken, as the next one is refused further down.
    batch.items = {{EdgeBatch::Kind::Start, 0, false, 0, {7}},
                   {EdgeBatch::Kind::Text, 0, false, 0, {9, 3, 4, 5, 7, 12}},
                   {EdgeBatch::Kind::Echo, 0, true, 0, {7}},
                   {EdgeBatch::Kind::Mode, 0, false, 2, {7}},
                   {EdgeBatch::Kind::Label, 2, false, 0, {7}},
                   {EdgeBatch::Kind::Text, 1, false, 0, {18446744073709551615u}},
                   // A page's message with a text, and one with a number only.
                   {EdgeBatch::Kind::Page, 2, false, 0, {8, 10}, true, 3, 0},
                   {EdgeBatch::Kind::Page, 0, false, 0, {8}, false, 8, 4294967295u}};
    EXPECT_FALSE(call(io, *client, xadd_batch_command("gv:t:out:e", batch)).is_error());

    std::string error;
    // Reading after 0-0 gives the stream from its first entry.
    auto read = stream_entries(call(io, *client, {"XREAD", "STREAMS", "gv:t:in", "0-0"}), error);
    ASSERT_TRUE(read) << error;
    // The loop below indexes the entries by the events' count, so a different size has to end the
    // test here.
    ASSERT_EQ(read->size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) {
            EXPECT_TRUE(stream_id_before((*read)[i - 1].id, (*read)[i].id));
        }
        EXPECT_EQ(event_seq_of((*read)[i].fields, "host/12/ab"), events[i].seq);
        // The edge must match in full: "host/12/a" is only the beginning of the id in the entry,
        // so no sequence number comes back.
        EXPECT_FALSE(event_seq_of((*read)[i].fields, "host/12/a"));
        std::optional<EdgeEvent> back = decode_edge_event((*read)[i].fields, error);
        ASSERT_TRUE(back) << i << ": " << error;
        EXPECT_EQ(back->kind, events[i].kind);
        EXPECT_EQ(back->edge, events[i].edge);
        EXPECT_EQ(back->seq, events[i].seq);
        EXPECT_EQ(back->connection, events[i].connection);
        EXPECT_EQ(back->transport, events[i].transport);
        EXPECT_EQ(back->peer, events[i].peer);
        EXPECT_EQ(back->text, events[i].text);
    }
    read = stream_entries(call(io, *client, {"XREAD", "STREAMS", "gv:t:out:e", "0-0"}), error);
    ASSERT_TRUE(read && read->size() == 1) << error;
    std::optional<EdgeBatch> back = decode_edge_batch(read->front().fields, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->run, batch.run);
    EXPECT_EQ(back->seq, batch.seq);
    EXPECT_EQ(back->upto, batch.upto);
    EXPECT_EQ(batch_seq_of(read->front().fields, batch.run), 41u);
    // The sequence number is given only for the run that wrote the batch; asked for run 7, the
    // same entry yields nothing.
    EXPECT_FALSE(batch_seq_of(read->front().fields, 7));
    EXPECT_EQ(back->texts, batch.texts);
    ASSERT_EQ(back->items.size(), batch.items.size());
    for (std::size_t i = 0; i < batch.items.size(); ++i) {
        const EdgeBatch::Item &a = back->items[i], &b = batch.items[i];
        // Connections travel as a number list, which is written in rising order, so {9, 3, 4, 5,
        // 7, 12} comes back as {3, 4, 5, 7, 9, 12}. The order within an item is not kept and must
        // not be relied on.
        std::vector<uint64_t> sorted = b.connections;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.on, b.on);
        EXPECT_EQ(a.mode, b.mode);
        EXPECT_EQ(a.has_text, b.has_text);
        EXPECT_EQ(a.page, b.page);
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.connections, sorted) << i;
    }
    client->stop();
}

TEST(EdgeWire, NumberListsAreRunsAndRefuseWhatIsNoList) {
    // The numbers are sorted first, then neighbours are joined: 5, 6, 7, 8 and 9 become "5-9",
    // while 3 and 12 stand alone.
    EXPECT_EQ(number_list_text({12, 3, 5, 6, 7, 8, 9}), "3,5-9,12");
    EXPECT_EQ(parse_number_list("3,5-9,12", 100), (std::vector<uint64_t>{3, 5, 6, 7, 8, 9, 12}));
    // Numbers start at 1 and have no leading zero, and a range must rise. "1-200" is well formed
    // but goes past the limit of 100 passed in, and the last entry is 2^64, one more than 64 bits
    // hold.
    for (const char* bad :
         {"", ",", "3,", ",3", "0", "03", "9-5", "5-", "-5", "1-200", "x", "3;4", "1--2", "18446744073709551616"})
        EXPECT_FALSE(parse_number_list(bad, 100)) << bad;
}

TEST(EdgeWire, MalformedEventsAreRefusedSayingWhy) {
    struct Row {
        std::vector<std::string> parts;
        const char* says;
    };
    // A heartbeat is complete with edge, seq and kind, so most rows start from that and spoil one
    // thing. The other kinds need fields of their own, for instance conn and text for a line, and
    // both a missing and a surplus one are refused.
    const Row rows[] = {
        {{"edge", "e", "seq", "1"}, "no kind field"},
        {{"seq", "1", "kind", "heartbeat"}, "no edge field"},
        {{"edge", "bad edge", "seq", "1", "kind", "heartbeat"}, "edge id of the wrong form"},
        {{"edge", "e", "kind", "heartbeat"}, "no seq field"},
        {{"edge", "e", "seq", "0", "kind", "heartbeat"}, "no number from 1"},
        {{"edge", "e", "seq", "-3", "kind", "heartbeat"}, "no number from 1"},
        {{"edge", "e", "seq", "1", "kind", "bid"}, "unknown kind \"bid\""},
        {{"edge", "e", "seq", "1", "kind", "line", "conn", "4"}, "other fields than its kind's"},
        {{"edge", "e", "seq", "1", "kind", "heartbeat", "conn", "4"}, "other fields than its kind's"},
        {{"edge", "e", "seq", "1", "kind", "closed", "conn", "4", "text", "x"}, "other fields than its kind's"},
        {{"edge", "e", "seq", "1", "kind", "open", "conn", "4", "transport", "telnet"}, "other fields"},
        {{"edge", "e", "seq", "1", "kind", "open", "conn", "4", "transport", "tel net", "peer", "a"}, "wrong form"},
        {{"edge", "e", "seq", "1", "kind", "line", "conn", "x4", "text", "x"}, "conn \"x4\" is no number"},
        {{"edge", "e", "seq", "1", "kind", "line", "conn", "4", "text", std::string(EVENT_TEXT_MAX + 1, 'a')},
         "more than"},
        {{"edge", "e", "seq", "1", "seq", "2", "kind", "heartbeat"}, "the field seq twice"},
        {{"edge", "e", "seq", "1", "kind", "heartbeat", "channel", "3"}, "unknown field \"channel\""},
        {{"edge", "e", "seq"}, "expected field/value pairs"},
        {{"edge", "e", "seq", "1", "kind", "page", "conn", "4"}, "other fields than its kind's"},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(decode_edge_event(fields(row.parts), error)) << row.says;
        EXPECT_NE(error.find(row.says), std::string::npos)
            << "expected \"" << row.says << "\", said \"" << error << "\"";
    }
}

TEST(EdgeWire, MalformedBatchesAreRefusedSayingWhy) {
    struct Row {
        // Texts are written as LENGTH:BYTES, so "5:hell" fails for being one byte short. Each item
        // is a line of kind, text index, flag, mode and connections, closed by a line end. For a
        // page the two middle numbers are its kind and its number, and "-" stands for no text.
        std::string texts, items;
        const char* says;
        // These defaults are valid, so a row names run or seq only when that is what it spoils;
        // the third row gives seq an empty value.
        std::string run = "9", seq = "1";
    };
    // Text indexes count from 0, so index 1 is already outside a batch of one text.
    const Row rows[] = {
        {"", "", "no number from 1", "0"},
        {"", "", "no number from 1", "9", "x1"},
        {"", "", "no number from 1", "9", ""},
        {"5:hello", "text 1 0 0 3\n", "not one of the batch's 1"},
        {"5:hell", "", "LENGTH:BYTES"},
        {"hello", "", "LENGTH:BYTES"},
        {"05:hello", "", "LENGTH:BYTES"},
        {"", "text 0 0 0 3", "no end of line"},
        {"", "bid 0 0 0 3\n", "unknown kind \"bid\""},
        {"", "echo 0 2 0 3\n", "a flag 0 or 1"},
        {"", "mode 0 0 3 3\n", "a terminal mode 0 to 2"},
        {"", "echo 0 1 0\n", "connection numbers"},
        {"", "echo 0 1 0 4-2\n", "connection numbers"},
        {"", "echo 0 1 0 1-99999999999\n", "connection numbers"},
        {"1:x", "label 1 0 0 3\n", "not one of the batch's 1"},
        {"1:x", "page 1 2 0 3\n", "not one of the batch's 1"},
        {"", "page x 2 0 3\n", "not one of the batch's 0"},
        {"", "page - 16 0 3\n", "kind below 16"},
        {"", "page - 2 4294967296 3\n", "below 2^32"},
        {"", "page - 2 0 x\n", "connection numbers"},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(
            decode_edge_batch(fields({"run", row.run, "seq", row.seq, "texts", row.texts, "items", row.items}), error))
            << row.says;
        EXPECT_NE(error.find(row.says), std::string::npos)
            << "expected \"" << row.says << "\", said \"" << error << "\"";
    }
    std::string error;
    // A batch without the mark is one of a core that marks none: up to entry 0.
    std::optional<EdgeBatch> unmarked =
        decode_edge_batch(fields({"run", "9", "seq", "1", "texts", "", "items", ""}), error);
    ASSERT_TRUE(unmarked) << error;
    EXPECT_EQ(unmarked->upto, 0u);
    // The four fields must come in the fixed order, with nothing missing and nothing unknown after
    // them: here two are swapped, two are left out, and one has a strange name.
    for (auto parts : {std::vector<std::string>{"run", "9", "seq", "1", "items", "", "texts", ""},
                       std::vector<std::string>{"texts", "", "items", ""},
                       std::vector<std::string>{"run", "9", "seq", "1", "texts", "", "items", "", "up", "3"}}) {
        EXPECT_FALSE(decode_edge_batch(fields(parts), error));
        EXPECT_NE(error.find("run, seq, texts and items"), std::string::npos) << error;
    }
    // The mark may be absent, but once it is there it has to be a number.
    EXPECT_FALSE(decode_edge_batch(fields({"run", "9", "seq", "1", "texts", "", "items", "", "upto", "-3"}), error));
    EXPECT_NE(error.find("upto \"-3\" is no number"), std::string::npos) << error;
}

}  // namespace
}  // namespace wg::bus
