// The Redis client against a real redis-server: the --redis value, the
// codec, the commands the room needs, AUTH, and a connection lost and made again.
#include "wgserver/bus/redis_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/unit/bus/redis_server.h"
#include "wgserver/bus/redis_address.h"
#include "wgserver/bus/room_log.h"

namespace wg::bus {
namespace {

using test::run_until;

// One command, its reply waited for.
Reply call(boost::asio::io_context& io, RedisClient& client, std::vector<std::string> args) {
    std::optional<Reply> reply;
    client.command(std::move(args), [&](const Reply& r) { reply = r; });
    EXPECT_TRUE(run_until(io, [&] { return reply.has_value(); }));
    return reply.value_or(Reply::error("no reply"));
}

TEST(RedisAddress, Forms) {
    struct Row {
        const char* text;
        const char* host;
        uint16_t port;
        const char* user;
        const char* password;
        bool tls = false;
    };
    const Row rows[] = {
        {"localhost", "localhost", 6379, "", ""},
        {"10.0.0.5:6380", "10.0.0.5", 6380, "", ""},
        {"[::1]:7000", "::1", 7000, "", ""},
        {"redis://core:s3cret@db.example:6390", "db.example", 6390, "core", "s3cret"},
        {"redis://just-a-password@db", "db", 6379, "", "just-a-password"},
        {"redis://u%40x:p%3Aw%25@h", "h", 6379, "u@x", "p:w%"},
        {"rediss://core:s3cret@db.example:6380", "db.example", 6380, "core", "s3cret", true},
        {"rediss://[::1]", "::1", 6379, "", "", true},
    };
    for (const Row& row : rows) {
        std::string error;
        const std::optional<RedisAddress> a = parse_redis_address(row.text, error);
        ASSERT_TRUE(a) << row.text << ": " << error;
        EXPECT_EQ(a->host, row.host) << row.text;
        EXPECT_EQ(a->port, row.port) << row.text;
        EXPECT_EQ(a->user, row.user) << row.text;
        EXPECT_EQ(a->password, row.password) << row.text;
        EXPECT_EQ(a->tls, row.tls) << row.text;
        EXPECT_EQ(a->text().find(row.password[0] ? row.password : "\x01"), std::string::npos) << "password shown";
    }
}

TEST(RedisAddress, BadFormsSayWhatIsWrongWithoutThePassword) {
    const std::pair<const char*, const char*> rows[] = {
        {"host:", "without a port"},
        {"host:99999", "not a number from 1 to 65535"},
        {"host:12ab", "not a number"},
        {":6379", "no host"},
        {"[::1", "closing ']'"},
        {"redis://u:hunter2@h/3", "database 0"},
        {"redis://u:hunt%zz@h", "two hex digits"},
        {"https://h", "another scheme"},
        {"rediss://u:hunter2@h/0", "database 0"},
    };
    for (const auto& [text, expected] : rows) {
        std::string error;
        EXPECT_FALSE(parse_redis_address(text, error)) << text;
        EXPECT_NE(error.find(expected), std::string::npos) << text << ": " << error;
        EXPECT_EQ(error.find("hunt"), std::string::npos) << "the password in: " << error;
    }
}

TEST(RedisCodec, BinarySafeCommandAndRepliesInPieces) {
    const std::string odd("a\0b\r\n", 5);
    EXPECT_EQ(format_command({"SET", odd, ""}), std::string("*3\r\n$3\r\nSET\r\n$5\r\na\0b\r\n\r\n$0\r\n\r\n", 30));
    // A nested reply, as XRANGE sends it, fed one byte at a time.
    ReplyReader reader;
    std::vector<Reply> replies;
    std::string error;
    for (char c : std::string("*1\r\n*2\r\n$3\r\n1-1\r\n*2\r\n$1\r\nk\r\n$5\r\na") + std::string("\0b\r\n\r\n", 6) +
                      ":42\r\n$-1\r\n-ERR no\r\n") {
        reader.feed(std::string_view(&c, 1));
        while (std::optional<Reply> r = reader.next(error)) replies.push_back(*r);
        ASSERT_TRUE(error.empty()) << error;
    }
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].elements.at(0).elements.at(1).elements.at(1).str, odd);
    EXPECT_EQ(replies[1].integer, 42);
    EXPECT_TRUE(replies[2].is_nil());
    EXPECT_TRUE(replies[3].is_error());
    reader.feed("?what\r\n");
    EXPECT_FALSE(reader.next(error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

TEST(RedisClient, TheRoomsCommands) {
    WG_NEED_REDIS();
    test::RedisServer server;
    boost::asio::io_context io;
    auto client = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    client->start();
    EXPECT_EQ(call(io, *client, {"SET", "l", "a", "NX", "PX", "3000"}).str, "OK");
    EXPECT_TRUE(call(io, *client, {"SET", "l", "b", "NX", "PX", "3000"}).is_nil());
    EXPECT_EQ(call(io, *client, {"SET", "l", "c", "XX", "PX", "3000"}).str, "OK");
    EXPECT_TRUE(call(io, *client, {"SET", "none", "c", "XX", "PX", "3000"}).is_nil());
    EXPECT_EQ(call(io, *client, {"GET", "l"}).str, "c");
    EXPECT_EQ(call(io, *client, {"INCR", "t"}).integer, 1);
    EXPECT_EQ(call(io, *client, {"INCR", "t"}).integer, 2);

    // Entries round trip through the stream, ids explicit; a smaller id is fenced.
    const RoomKeys keys("r");
    journal::Entry entry;
    entry.add("n", "1");
    entry.add("k", "type");
    entry.add("l", std::string("bid\0 300\r\n", 10));
    EXPECT_EQ(call(io, *client, xadd_command(keys, StreamId{2, 1}, entry)).str, "2-1");
    entry.fields[0].value = "2";
    EXPECT_EQ(call(io, *client, xadd_command(keys, StreamId{2, 2}, entry)).str, "2-2");
    const Reply stale = call(io, *client, xadd_command(keys, StreamId{1, 9}, entry));
    EXPECT_TRUE(is_fenced_error(stale)) << stale.str;
    std::string error;
    std::vector<std::string> refused;
    auto all = log_entries(call(io, *client, {"XRANGE", keys.log, "-", "+"}), error, refused);
    ASSERT_TRUE(all) << error;
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[1].id, (StreamId{2, 2}));
    EXPECT_EQ((*all)[0].entry.text("l"), std::string("bid\0 300\r\n", 10));

    // A blocked read answers with what comes meanwhile, from another connection.
    std::optional<Reply> read;
    client->command({"XREAD", "BLOCK", "5000", "STREAMS", keys.log, "2-2"}, [&](const Reply& r) { read = r; });
    auto other = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    other->start();
    entry.fields[0].value = "3";
    EXPECT_EQ(call(io, *other, xadd_command(keys, StreamId{3, 0}, entry)).str, "3-0");
    ASSERT_TRUE(run_until(io, [&] { return read.has_value(); }));
    auto fresh = log_entries(*read, error, refused);
    ASSERT_TRUE(fresh) << error;
    ASSERT_EQ(fresh->size(), 1u);
    EXPECT_EQ((*fresh)[0].id, (StreamId{3, 0}));
    // Nothing within the block: nil, no entries.
    auto none = log_entries(call(io, *client, {"XREAD", "BLOCK", "50", "STREAMS", keys.log, "3-0"}), error, refused);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(refused.empty());
}

TEST(RedisClient, GarbageInTheLogIsRefusedNotHandedOn) {
    WG_NEED_REDIS();
    test::RedisServer server;
    boost::asio::io_context io;
    auto client = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    client->start();
    call(io, *client, {"XADD", "s", "1-1", "n", "1", "k", "start"});
    call(io, *client, {"XADD", "s", "1-2", "junk", "yes"});          // no number, no kind
    call(io, *client, {"XADD", "s", "1-3", "n", "x", "k", "type"});  // a number that is none
    call(io, *client, {"XADD", "s", "1-4", "n", "2", "k", "timers"});
    std::string error;
    std::vector<std::string> refused;
    auto got = log_entries(call(io, *client, {"XRANGE", "s", "-", "+"}), error, refused);
    ASSERT_TRUE(got) << error;
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[1].id, (StreamId{1, 4}));
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_NE(refused[0].find("entry 1-2"), std::string::npos) << refused[0];
    // Not a stream's reply at all.
    EXPECT_FALSE(log_entries(call(io, *client, {"INCR", "t"}), error, refused));
}

TEST(RedisClient, AuthWithAnAclUser) {
    WG_NEED_REDIS();
    test::RedisServer server({"--requirepass", "admin-pw"});
    boost::asio::io_context io;
    auto admin = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", "admin-pw"});
    admin->start();
    EXPECT_EQ(call(io, *admin, {"ACL", "SETUSER", "core", "on", ">core-pw", "~gv:*", "+@all"}).str, "OK");

    auto good = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "core", "core-pw"});
    good->start();
    EXPECT_EQ(call(io, *good, {"INCR", "gv:r:term"}).integer, 1);
    EXPECT_TRUE(call(io, *good, {"INCR", "other"}).is_error());  // outside its keys

    std::string why;
    auto bad = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "core", "wrong-pw"});
    bad->start([&](bool up, const std::string& text) {
        if (!up) why = text;
    });
    ASSERT_TRUE(run_until(io, [&] { return !why.empty(); }));
    EXPECT_NE(why.find("AUTH refused for user \"core\""), std::string::npos) << why;
    EXPECT_EQ(why.find("wrong-pw"), std::string::npos) << why;
    EXPECT_FALSE(bad->connected());
    bad->stop();
}

TEST(RedisClient, ALostConnectionFailsWhatWasSentAndComesBack) {
    WG_NEED_REDIS();
    test::RedisServer server;
    boost::asio::io_context io;
    auto client = RedisClient::create(io, RedisAddress{"127.0.0.1", server.port(), "", ""});
    std::vector<bool> states;
    client->start([&](bool up, const std::string&) { states.push_back(up); });
    EXPECT_EQ(call(io, *client, {"INCR", "t"}).integer, 1);
    std::optional<Reply> blocked;
    client->command({"XREAD", "BLOCK", "0", "STREAMS", "s", "0-0"}, [&](const Reply& r) { blocked = r; });
    io.restart();
    io.run_for(std::chrono::milliseconds(100));
    server.kill();
    ASSERT_TRUE(run_until(io, [&] { return blocked.has_value(); }));
    EXPECT_EQ(blocked->str.rfind("connection lost", 0), 0u) << blocked->str;
    // Sent while the server is away: waits, and is answered once it is back.
    std::optional<Reply> later;
    client->command({"INCR", "t"}, [&](const Reply& r) { later = r; });
    io.restart();
    io.run_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(later);
    server.start();
    ASSERT_TRUE(run_until(io, [&] { return later.has_value(); }));
    EXPECT_EQ(later->integer, 1);  // a fresh server, nothing saved
    ASSERT_GE(states.size(), 3u);
    EXPECT_TRUE(states.front());
    EXPECT_TRUE(states.back());
}

// A CA and a server certificate it signs for `names` (subjectAltName), made by the openssl command.
bool make_certificates(const std::filesystem::path& dir, const std::string& names) {
    const std::string d = dir.string();
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string commands[] = {
        "openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d + "/ca.crt -subj /CN=test-ca -days 2",
        "openssl req -x509" + key + " -keyout " + d + "/other.key -out " + d + "/other.crt -subj /CN=other -days 2",
        "openssl req" + key + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=redis",
        "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/server.crt -days 2 -extfile " + d + "/names.ext",
    };
    std::ofstream(dir / "names.ext") << "subjectAltName=" << names << "\n";
    for (const std::string& command : commands)
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return false;
    return true;
}

TEST(RedisClient, OverTlsTheServersCertificateAndNameAreChecked) {
    WG_NEED_REDIS();
    if (!test::redis_has_tls()) GTEST_SKIP() << "this redis-server is built without TLS; skipped";
    test::TempDir certs("wg_tls");
    ASSERT_TRUE(make_certificates(certs.path(), "DNS:localhost")) << "the openssl command failed";
    const std::string dir = certs.path().string();
    test::RedisServer server({"--requirepass", "tls-pw"},
                             test::TlsFiles{dir + "/server.crt", dir + "/server.key", dir + "/ca.crt"});
    test::RedisServer plain;
    struct Row {
        const char* host;
        uint16_t port;
        std::string ca;     // empty: the system's store
        const char* error;  // empty: connected
    };
    const Row rows[] = {
        {"localhost", server.port(), dir + "/ca.crt", ""},
        {"127.0.0.1", server.port(), dir + "/ca.crt", "not accepted (IP address mismatch)"},
        {"localhost", server.port(), dir + "/other.crt", "not accepted ("},
        {"localhost", server.port(), "", "not accepted ("},
        {"localhost", plain.port(), dir + "/ca.crt", "TLS: no TLS session"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.host) + " " + row.ca);
        boost::asio::io_context io;
        std::string error;
        auto context = RedisClient::tls_context(row.ca, error);
        ASSERT_TRUE(context) << error;
        RedisAddress address{row.host, row.port, "", "tls-pw", true};
        auto client = RedisClient::create(io, address, context);
        std::string why;
        client->start([&](bool up, const std::string& text) {
            if (!up && why.empty()) why = text;
        });
        if (row.error[0] == '\0') {
            EXPECT_EQ(call(io, *client, {"INCR", "t"}).integer, 1);
            EXPECT_EQ(call(io, *client, {"XADD", "s", "1-1", "n", "1"}).str, "1-1");
            EXPECT_TRUE(why.empty()) << why;
        } else {
            ASSERT_TRUE(run_until(io, [&] { return !why.empty(); }));
            EXPECT_NE(why.find(row.error), std::string::npos) << why;
            EXPECT_EQ(why.find("TLS: "), why.find(": TLS: ") + 2) << why;
            EXPECT_FALSE(client->connected());
        }
        client->stop();
    }
    std::string error;
    EXPECT_FALSE(RedisClient::tls_context(dir + "/none.crt", error));
    EXPECT_NE(error.find("none.crt: no certificates read from it"), std::string::npos) << error;
}

}  // namespace
}  // namespace wg::bus
