// The browser front end's pure parts: the page's JSON, static
// file names, the Origin test and the command line.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wgserver/text/utf8_text.h"
#include "wgserver/web/session_tokens.h"
#include "wgserver/web/web_settings.h"
#include "wgserver/webio/origin_check.h"
#include "wgserver/webio/protocol.h"
#include "wgserver/webio/static_files.h"

#include "tests/unit/temp_dir.h"

namespace {

using namespace wg;
using namespace wg::web;

// Calls the web front end's functions directly with prepared input, with no server or browser, and
// compares what they return. Most tests walk a table: a row holds the input and the expected
// result, one loop runs them all, and the streamed text names the row that failed. Where a
// function reports through an error string, the exact wording is often part of the test, so
// rewording a message means changing its row. The static file and key file tests work in temporary
// directories, and the token lease test passes its own times instead of waiting.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Protocol, HostTextIsSanitisedInEveryMessage) {
    // The lone byte E9 becomes one U+FFFD, while the tab and carriage return survive as JSON
    // escapes. The whole string is compared, so the key order counts too: kind, text, type.
    EXPECT_EQ(client_message("nmtalk", "Auctioneer\tCaf\xE9\r"),
              R"({"kind":"nmtalk","text":"Auctioneer\tCaf)" + R + R"(\r","type":"client"})");
    EXPECT_EQ(users_message({"Ann", "B\xFF"}), R"({"type":"users","users":["Ann","B)" + R + R"("]})");
}

TEST(Protocol, PageMessagesParseOrSayWhatIsWrong) {
    struct Case {
        std::string frame, error;  // error empty: parses
    };
    // An absent field is "missing", but a null or a number is "must be a string", and a field
    // nobody asked for, like "extra", is ignored. The last two errors spell out 61440 and 4096, so
    // a change to either bound needs its text changed here as well.
    const std::vector<Case> cases = {
        {R"({"type":"logon","user":"Ann","password":"pw"})", ""},
        {R"({"type":"register","user":"Newt","password":"long enough"})", ""},
        {R"({"type":"resume","token":"ab"})", ""},
        {R"({"type":"say","text":"/bid 150","extra":1})", ""},
        {R"({"type":"logoff"})", ""},
        {R"({"type":"take_over"})", ""},
        {"not json", "not a JSON text"},
        {"42", "a message must be a JSON object"},
        {R"({"type":7})", "a message needs a string field \"type\""},
        {R"({"type":"say"})", "\"say\" message: field \"text\" is missing"},
        {R"({"type":"logon","user":"Ann","password":null})", "\"logon\" message: field \"password\" must be a string"},
        {R"({"type":"register","user":"Newt"})", "\"register\" message: field \"password\" is missing"},
        {R"({"type":"fly"})", "unknown message type \"fly\""},
        {R"({"type":"mail_list"})", ""},
        {R"({"type":"mail_read","id":"1798.M1P2.wgserver"})", ""},
        {R"({"type":"mail_delete"})", "\"mail_delete\" message: field \"id\" is missing"},
        {R"({"type":"mail_write","to":"Bob","subject":"Hi","text":"Hello"})", ""},
        {R"({"type":"mail_write","to":"Bob","text":"Hello"})", "\"mail_write\" message: field \"subject\" is missing"},
        {R"({"type":"mail_reply","id":"x","text":5})", "\"mail_reply\" message: field \"text\" must be a string"},
        {R"({"type":"mail_send"})", "unknown message type \"mail_send\""},
        // A mail's text may be longer than any other string, within its own bound.
        {R"({"type":"mail_reply","id":"x","text":")" + std::string(20000, 'a') + R"("})", ""},
        {R"({"type":"mail_reply","id":"x","text":")" + std::string(MAX_MAIL_TEXT_BYTES + 1, 'a') + R"("})",
         "\"mail_reply\" message: field \"text\" is longer than 61440 bytes"},
        {R"({"type":"mail_write","to":")" + std::string(MAX_FIELD_BYTES + 1, 'b') + R"(","subject":"","text":""})",
         "\"mail_write\" message: field \"to\" is longer than 4096 bytes"},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so a message left by an earlier frame cannot pass for this one's. A
        // frame that parses must leave it empty.
        std::string error;
        auto message = parse_page_message(c.frame, error);
        EXPECT_EQ(message.has_value(), c.error.empty()) << c.frame;
        EXPECT_EQ(error, c.error) << c.frame;
    }
}

TEST(Protocol, TypedLinesLoseControlsAndAreCutWhole) {
    // The tab turns into a space, while CR, LF and DEL disappear. The literal is split before "d"
    // because d is a hex digit, and \x7Fd would be read as one escape.
    EXPECT_EQ(clean_typed_line("a\tb\r\nc\x7F"
                               "d",
                               255),
              "a bcd");
    // Cut at 4 bytes: the two-byte sequence at 3..4 does not fit and goes whole.
    EXPECT_EQ(clean_typed_line("abc\xC3\xA9", 4), "abc");
    EXPECT_EQ(clean_typed_line(std::string(300, 'x'), 255).size(), 255u);
}

TEST(StaticFiles, OnlyPlainNamesUnderTheRootAreServed) {
    const wg::test::TempDir temp("gavelry-static");
    const std::filesystem::path root = temp / "root";
    std::filesystem::create_directories(root / "sub");
    // The unnamed stream closes at the end of its statement, so the bytes are on disk before
    // anything is loaded.
    std::ofstream(root / "index.html") << "<p>hi</p>";
    std::ofstream(root / "sub" / "a.css") << "p{}";
    // This file really exists beside the root, so the ".." rows must be refused for their shape
    // and not merely because nothing was found. "/sub/../index.html" likewise names a file that is
    // there and inside the root, and is still a BadTarget.
    std::ofstream(root.parent_path() / "outside.txt") << "secret";
    struct Case {
        std::string target;
        bool served;
        StaticError error;
    };
    const std::vector<Case> cases = {
        {"/", true, {}},
        {"/index.html?x=1#y", true, {}},
        {"/sub/a.css", true, {}},
        {"/../outside.txt", false, StaticError::BadTarget},
        {"/sub/../index.html", false, StaticError::BadTarget},
        {"/%2e%2e/outside.txt", false, StaticError::BadTarget},
        {"//index.html", false, StaticError::BadTarget},
        {"/.index.html", false, StaticError::BadTarget},
        {"index.html", false, StaticError::BadTarget},
        {"/sub/", false, StaticError::BadTarget},
        {"/missing.html", false, StaticError::NotFound},
        {"/sub", false, StaticError::NotFound},  // a directory, and no known type
        {"/index.exe", false, StaticError::NotFound},
    };
    for (const auto& c : cases) {
        StaticError error{};
        auto file = load_static_file(root, c.target, error);
        EXPECT_EQ(file.has_value(), c.served) << c.target;
        // Served rows carry only a filler error, so the error is compared for refused ones alone.
        if (!c.served) {
            EXPECT_EQ(error, c.error) << c.target;
        }
    }
    StaticError error{};
    // The target "/" names no file or extension, so the HTML type shows that it was answered with
    // the index page.
    EXPECT_EQ(load_static_file(root, "/", error)->content_type, std::string("text/html; charset=utf-8"));
}

TEST(Origin, OnlyThePagesOwnOriginOrAListedOne) {
    struct Case {
        bool tls;
        std::string origin, host;
        bool allowed;
    };
    OriginPolicy plain;
    const std::vector<Case> cases = {
        {false, "http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {false, "HTTP://LOCALHOST:8080", "localhost:8080", true},
        {false, "http://[::1]:8080", "[::1]:8080", true},
        {false, "http://127.0.0.1", "127.0.0.1:80", true},  // default port
        {true, "https://127.0.0.1:8443", "127.0.0.1:8443", true},
        {false, "http://127.0.0.1:8081", "127.0.0.1:8080", false},   // another port
        {false, "https://127.0.0.1:8080", "127.0.0.1:8080", false},  // another scheme
        {false, "http://evil.example:8080", "127.0.0.1:8080", false},
        {false, "http://evil.example:8080", "evil.example:8080", false},  // a rebound name
        {false, "", "127.0.0.1:8080", false},
        {false, "null", "127.0.0.1:8080", false},
        {false, "http://127.0.0.1:8080/path", "127.0.0.1:8080", false},
        {false, "http://user@127.0.0.1:8080", "127.0.0.1:8080", false},
    };
    for (const auto& c : cases) {
        OriginPolicy policy;
        policy.tls = c.tls;
        std::string why;
        EXPECT_EQ(origin_allowed(policy, c.origin, c.host, why), c.allowed) << c.origin << " " << c.host;
        // A reason is given exactly when the origin is refused.
        EXPECT_EQ(why.empty(), c.allowed) << c.origin;
    }
    OriginPolicy listed;
    listed.tls = true;
    // Listed with capitals and no port, yet it must match the lower-case origin with :443, the
    // default port for https.
    listed.allowed = {"https://Auction.Example.org"};
    std::string why;
    EXPECT_TRUE(origin_allowed(listed, "https://auction.example.org:443", "auction.example.org", why));
    // This origin equals its own Host header, but the host is neither loopback nor listed.
    EXPECT_FALSE(origin_allowed(listed, "https://other.example.org", "other.example.org", why));
}

TEST(Tokens, RedeemUntilRevokedOrIdle) {
    using namespace std::chrono;
    // A token may lie unused for 60 seconds, and each successful redeem starts that time again. At
    // 100 the token is older than 60 seconds but was used 50 ago, so it holds; at 200 the last use
    // is 100 ago, so it is gone.
    SessionTokens tokens(seconds(60));
    auto t0 = SessionTokens::Clock::time_point{} + hours(1);
    std::string token = tokens.issue("Ann", t0);
    ASSERT_FALSE(token.empty());
    // Two tokens for one user at the same instant still differ, so each can be revoked on its own.
    EXPECT_NE(tokens.issue("Ann", t0), token);
    EXPECT_EQ(tokens.redeem(token, t0 + seconds(50)), "Ann");
    EXPECT_EQ(tokens.redeem(token, t0 + seconds(100)), "Ann");  // the lease was renewed at 50
    EXPECT_FALSE(tokens.redeem(token, t0 + seconds(200)));      // idle too long
    std::string other = tokens.issue("Bob", t0);
    tokens.revoke(other);
    // Redeemed at the moment of issue, so only the revocation can be the cause of the refusal.
    EXPECT_FALSE(tokens.redeem(other, t0));
    EXPECT_FALSE(tokens.redeem("not-a-token", t0));
    EXPECT_FALSE(tokens.redeem(std::string(64, 'G'), t0));
}

TEST(Tokens, AnotherProcessWithTheRoomsKeyTakesThemAndNothingElseDoes) {
    const std::string key(32, 'k');
    // Four separate objects that share nothing but what set_key gives them. The checker has the
    // issuer's key and room; each of the other two differs in just one of them, so each refusal
    // below shows that this one part is bound into the token.
    SessionTokens issuer, checker, other_room, other_key;
    issuer.set_key(key, "main");
    checker.set_key(key, "main");
    other_room.set_key(key, "side");
    other_key.set_key(std::string(32, 'j'), "main");
    const std::string token = issuer.issue("Ann");
    EXPECT_EQ(checker.redeem(token), "Ann");
    EXPECT_FALSE(other_room.redeem(token));
    EXPECT_FALSE(other_key.redeem(token));
    // Any byte changed, or a part moved, is no token.
    for (std::size_t i = 0; i < token.size(); ++i) {
        std::string changed = token;
        // A '0' becomes '1' and any other character becomes '0', so the copy differs from the
        // token at every position tried.
        changed[i] = changed[i] == '0' ? '1' : '0';
        EXPECT_FALSE(checker.redeem(changed)) << i;
    }
    EXPECT_FALSE(checker.redeem(token + "."));
    EXPECT_FALSE(checker.redeem(token.substr(0, token.size() - 1)));
    // Ending a user's tokens ends those issued elsewhere and not yet seen here.
    const std::string unseen = issuer.issue("Bob");
    // The checker has never been shown this token, so it cannot end it by looking it up among
    // tokens it knows; the refusal has to come from the user's name.
    checker.revoke_user("Bob");
    EXPECT_FALSE(checker.redeem(unseen));
    // A token ended here stays ended, its signature notwithstanding.
    checker.revoke(token);
    EXPECT_FALSE(checker.redeem(token));
}

TEST(Tokens, TheKeyFileIsMadeOwnersOnlyAndAnyOtherIsRefused) {
    wg::test::TempDir dir;
    std::string error;
    const auto file = session_key_file(dir.path(), "");
    // With false the key is only looked for, and a file that is not there is a failure; with true
    // it is made.
    EXPECT_FALSE(load_session_key(file, false, error));
    std::optional<std::string> made = load_session_key(file, true, error);
    ASSERT_TRUE(made) << error;
    // The key is 32 bytes in memory and 64 hex digits in the file, two for each byte.
    EXPECT_EQ(made->size(), 32u);
    // The mode must be exactly 0600, so a bit too few fails as well as a bit too many.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(load_session_key(file, true, error), made);  // read again, not made anew
    struct Row {
        std::string text;
        std::filesystem::perms mode;
        const char* says;
    };
    const auto owner = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // Each row has one thing wrong: the first holds a well-formed key under a mode that lets the
    // group read it, the others have the right mode and a bad text, one digit short or in
    // capitals.
    const Row rows[] = {
        {std::string(64, 'a'), owner | std::filesystem::perms::group_read, "only its owner may read (chmod 600)"},
        {std::string(63, 'a'), owner, ":1: expected the session key as 64 lower-case hex digits"},
        {std::string(64, 'A'), owner, ":1: expected the session key"},
    };
    for (const Row& row : rows) {
        const auto bad = dir.path() / "bad.key";
        std::filesystem::remove(bad);
        std::ofstream(bad) << row.text << "\n";
        // Set after writing, because the mode a new file gets from ofstream depends on the umask.
        std::filesystem::permissions(bad, row.mode);
        // Creation is allowed here, yet a file that exists and is bad is refused and not replaced
        // by a new key.
        EXPECT_FALSE(load_session_key(bad, true, error)) << row.says;
        EXPECT_NE(error.find(row.says), std::string::npos) << error;
        EXPECT_EQ(error.find(row.text), std::string::npos) << "the key is never shown";
    }
}

TEST(Settings, WebArgumentsAreTakenAndTheRestKept) {
    std::vector<std::string> args = {"--dir",         "d", "--web-port", "0", "--web-origin", "https://a.example",
                                     "--telnet-port", "0"};
    WebSettings s;
    std::string error;
    ASSERT_TRUE(take_web_arguments(args, s, error)) << error;
    // The web options are removed from args together with their values, and what is left keeps its
    // order for whoever parses it next.
    EXPECT_EQ(args, (std::vector<std::string>{"--dir", "d", "--telnet-port", "0"}));
    EXPECT_EQ(s.port, 0);
    // Port 0 is a value that can be asked for, so a separate flag records that a port was given at
    // all.
    EXPECT_TRUE(s.port_set);
    EXPECT_EQ(s.origins, std::vector<std::string>{"https://a.example"});

    std::vector<std::string> again = {"--no-web", "--web-port", "9000"};
    WebSettings t;
    ASSERT_TRUE(take_web_arguments(again, t, error));
    // Naming a web port after --no-web leaves the web side on.
    EXPECT_TRUE(t.enabled);

    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    // The certificate and the key go together: whichever is given alone is named first in the
    // error, followed by the one it lacks.
    const std::vector<Bad> bad = {
        {{"--web-port"}, "--web-port: a value must follow"},
        {{"--web-port", "x"}, "--web-port: 'x' is not a port number from 0 to 65535"},
        {{"--tls-cert", "c.pem"}, "--tls-cert: --tls-key FILE must be given too"},
        {{"--tls-key", "k.pem"}, "--tls-key: --tls-cert FILE must be given too"},
        {{"--web-max-queue", "100"}, "--web-max-queue: '100' is not a number of bytes from 16384 to 4294967295"},
    };
    // Each row is copied because take_web_arguments changes the vector it is given and the table
    // is const.
    for (auto b : bad) {
        WebSettings u;
        std::string e;
        EXPECT_FALSE(take_web_arguments(b.args, u, e));
        EXPECT_EQ(e, b.error);
    }
}

}  // namespace
