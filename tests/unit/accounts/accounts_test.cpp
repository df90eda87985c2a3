// The user file: round trips, file mode, parse errors, user ids, first start.
#include "wgserver/accounts/accounts.h"
#include "wgserver/accounts/first_operator.h"
#include "wgserver/accounts/login_throttle.h"
#include "wgserver/accounts/password_hash.h"
#include "wgserver/accounts/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace fs = std::filesystem;
using wg::AccountStore;

namespace {

// Drives the account store against a real file in a temporary directory and checks the outcome
// from several sides: the store's own answers, a second store opened on the same path, and the raw
// text and mode on disk. Within one test of the Accounts fixture, stores opened side by side share
// that path and so play separate processes. The remaining tests use no file; they cover hashing,
// the lock rule, id validation, random passwords, the log-on delay and the attribute encoding.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mask 07777 strips the file type that stat puts in st_mode (a regular file gives 0100600) but
// keeps setuid, setgid and sticky, so a stray special bit fails a comparison with 0600 too. If
// stat fails, the zeroed struct yields 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// GoogleTest builds a new fixture for each test, so accounts never carry over from one to the
// next. SetUp only works out the path; the user file itself appears with the first open().
class Accounts : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp.path();
        file = dir / "users";
    }
    // May be called repeatedly in a test: the first call creates the file, later ones load what is
    // on disk by then. It uses EXPECT_TRUE because a fatal ASSERT needs a function returning void,
    // and this one returns the store by move.
    AccountStore open() {
        std::string error;
        auto store = AccountStore::open(file, error);
        EXPECT_TRUE(store) << error;
        return std::move(*store);
    }
    wg::test::TempDir temp{"wg_accounts"};
    fs::path dir, file;
};

TEST_F(Accounts, RoundTripThroughTheFile) {
    std::string error;
    {
        AccountStore s = open();
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(mode_of(file), 0600u);
        ASSERT_TRUE(s.add("Alice", "wonder land", 0, error)) << error;
        // The longer add also sets table access (false) and must-change (true), in that order;
        // both are read back from the file below.
        ASSERT_TRUE(s.add("bob", "builder#1", wg::ACCOUNT_FLAG_OPERATOR, false, true, error)) << error;
        EXPECT_FALSE(s.add("ALICE", "x", 0, error));  // unique ignoring case
        EXPECT_NE(error.find("exists"), std::string::npos) << error;
        EXPECT_FALSE(s.add("carol", "", 0, error));  // no empty password
    }
    // The first store went out of scope above, so whatever is found from here on came from the
    // file and not from memory.
    AccountStore s = open();
    ASSERT_EQ(s.all().size(), 2u);
    const wg::Account* bob = s.find("BOB");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->user_id, "bob");
    EXPECT_TRUE(bob->is_operator());
    EXPECT_FALSE(bob->table_access);
    EXPECT_TRUE(bob->must_change_password);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test for
    // the yescrypt prefix.
    EXPECT_EQ(bob->password_hash.rfind("$y$", 0), 0u);
    EXPECT_TRUE(s.has_operator());

    struct {
        const char* id;
        const char* pw;
        bool ok;
    } checks[] = {
        {"alice", "wonder land", true},  {"ALICE", "wonder land", true}, {"alice", "wonder lan", false},
        {"alice", "Wonder land", false}, {"bob", "builder#1", true},     {"nobody", "wonder land", false},
    };
    // Ids match in any case, passwords only exactly. An unknown id answers false, just like a
    // wrong password.
    for (auto& c : checks) EXPECT_EQ(s.check_password(c.id, c.pw), c.ok) << c.id << " / " << c.pw;

    ASSERT_TRUE(s.set_password("alice", "through the glass", error)) << error;
    EXPECT_FALSE(s.check_password("alice", "wonder land"));
    EXPECT_TRUE(s.check_password("alice", "through the glass"));
    // Bob is the only operator, so clearing his flags must turn has_operator() false.
    ASSERT_TRUE(s.set_flags("bob", 0, error));
    ASSERT_TRUE(s.set_table_access("bob", true, error));
    ASSERT_TRUE(s.set_must_change("bob", false, error));
    EXPECT_FALSE(s.has_operator());
    ASSERT_TRUE(s.remove("BOB", error)) << error;
    EXPECT_FALSE(s.remove("bob", error));
    EXPECT_FALSE(s.set_password("bob", "again", error));

    // s is still open here: each change has to reach the file when it is made, not when the store
    // is destroyed.
    AccountStore again = open();
    ASSERT_EQ(again.all().size(), 1u);
    EXPECT_TRUE(again.check_password("alice", "through the glass"));
    EXPECT_EQ(again.find("bob"), nullptr);

    std::string text = slurp(file);
    EXPECT_EQ(text.rfind("# wgserver user file\n", 0), 0u);
    for (const char* pw : {"wonder land", "builder#1", "through the glass"})
        EXPECT_EQ(text.find(pw), std::string::npos) << pw;
    // Checked a second time because the changes above rewrote the file, and a rewrite must not
    // bring back a wider mode.
    EXPECT_EQ(mode_of(file), 0600u);
    for (auto& e : fs::directory_iterator(dir))  // no temporary file left behind
        EXPECT_TRUE(e.path() == file || e.path().filename() == "users.lock") << e.path();
}

// Both stores load the file while it is empty. If server then wrote out just what it had in
// memory, adding erin would erase dave.
TEST_F(Accounts, ChangesFromAnotherProcessAreNotLost) {
    std::string error;
    AccountStore server = open();
    AccountStore command_line = open();
    ASSERT_TRUE(command_line.add("dave", "pw-dave", 0, error)) << error;
    ASSERT_TRUE(server.add("erin", "pw-erin", 0, error)) << error;  // re-reads the file first
    EXPECT_NE(server.find("dave"), nullptr);
    // command_line changes nothing after erin is added, so it has to ask for the re-read itself.
    ASSERT_TRUE(command_line.refresh(error)) << error;
    EXPECT_NE(command_line.find("erin"), nullptr);
    EXPECT_EQ(open().all().size(), 2u);
}

TEST_F(Accounts, WideModeIsNarrowed) {
    { std::ofstream(file) << "# wgserver user file\nx:$y$abc:0:1:0\n"; }
    // Set by hand so that the starting mode does not depend on the umask of the test run.
    fs::permissions(file, fs::perms(0644));
    AccountStore s = open();
    EXPECT_EQ(mode_of(file), 0600u);
    // The hash has the right prefix, so the line loads, but it is not a complete hash and no
    // password may match it.
    EXPECT_FALSE(s.check_password("x", "anything"));
}

TEST_F(Accounts, CorruptLinesNameFileAndLine) {
    const std::string good = "# wgserver user file\nann:$y$j9T$salt$hash:00000000:1:0\n";
    // Each row breaks one rule and names a piece of the message expected for it. The fields are
    // id, hash, flags, table access and must-change, with attributes as an optional sixth: four
    // fields are too few and seven too many. The long id has 30 characters, one over the limit,
    // and the long flags value has nine digits.
    struct {
        std::string line;
        std::string what;
    } rows[] = {
        {"ben:$y$x:8:1", "expected 5 fields"},
        {"ben:$y$x:8:1:0:a=1:extra", "expected 5 fields"},
        {"ben:$y$x:8:1:0:extra", "attribute \"extra\" has no '='"},
        {"ben:$y$x:8:1:0:Term=x", "attribute name \"Term\""},
        {"ben:$y$x:8:1:0:a=1;a=2", "given twice"},
        {"ben:$y$x:8:1:0:a=%4", "ends inside"},
        {"ben:$y$x:8:1:0:a=%zz", "two hex digits"},
        {"ben:$y$x:8:1:0:a=b=c", "must be written as %HH"},
        {"be n:$y$x:8:1:0", "user id"},
        {":$y$x:8:1:0", "user id"},
        {"abcdefghijabcdefghijabcdefghij:$y$x:8:1:0", "user id"},
        {"ben::8:1:0", "password hash"},
        {"ben:plain:8:1:0", "password hash"},
        {"ben:$y$x:0x8:1:0", "flags"},
        {"ben:$y$x:123456789:1:0", "flags"},
        {"ben:$y$x:8:2:0", "table access"},
        {"ben:$y$x:8:1:yes", "must-change"},
        {"ANN:$y$x:8:1:0", "repeats \"ann\" of line 2"},
    };
    for (auto& r : rows) {
        { std::ofstream(file) << good << "\n" << r.line << "\n"; }
        std::string error;
        // One bad line refuses the whole file; ann is not loaded on her own.
        EXPECT_FALSE(AccountStore::open(file, error)) << r.line;
        EXPECT_EQ(error.rfind(file.string() + ":4: ", 0), 0u) << error;
        EXPECT_NE(error.find(r.what), std::string::npos) << error;
    }
    { std::ofstream(file) << good << "\r\n\nlocked:!$y$x:8:1:1\r\n"; }  // CRLF, blank line, locked hash
    std::string error;
    auto s = AccountStore::open(file, error);
    ASSERT_TRUE(s) << error;
    // Ann and the locked account. The CR has to come off before the fields are split, or
    // must-change would read as "1" plus a CR and be refused.
    EXPECT_EQ(s->all().size(), 2u);
}

TEST(PasswordHashing, PureFunctionsFromAnyThread) {
    std::string error;
    // What the server tries at start; it also makes the unknown account's stand-in.
    ASSERT_TRUE(wg::hashing_works(error)) << error;
    const std::string hash = wg::hash_password("correct horse", error);
    ASSERT_EQ(hash.rfind("$y$", 0), 0u) << error;
    EXPECT_NE(wg::hash_password("correct horse", error), hash);  // salted
    for (std::string bad :
         {std::string(), std::string("line\nbreak"), std::string(wg::ACCOUNT_PASSWORD_MAX + 1, 'x')}) {
        // Cleared for each input, so a message left by the one before cannot satisfy the check
        // below.
        error.clear();
        EXPECT_TRUE(wg::hash_password(bad, error).empty()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }

    struct Row {
        std::string password, stored;
        bool matches;
    };
    // The row with an explicit length of 15 is the 13 right characters, a NUL and an "x". A
    // comparison that stopped at the NUL would accept it, so the full length has to count.
    const std::vector<Row> rows = {
        {"correct horse", hash, true},
        {"correct hors", hash, false},
        {"Correct horse", hash, false},
        {"", hash, false},
        {std::string("correct horse\0x", 15), hash, false},
        {"correct horse", "", false},          // no such account: a dummy run
        {"correct horse", "!" + hash, false},  // locked
        {"correct horse", "*", false},
        {"correct horse", "$y$garbage", false},
    };
    // Each row on a thread of its own, as the live server's workers run them.
    std::vector<char> got(rows.size(), 2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < rows.size(); ++i)
        threads.emplace_back([&, i] { got[i] = wg::password_matches(rows[i].password, rows[i].stored); });
    // Joining comes before any read of got: it makes each thread's write visible here and keeps
    // rows alive while the threads use it.
    for (auto& t : threads) t.join();
    // Slots start at 2, which equals neither true nor false, so a result never written shows up.
    // They are char because vector<bool> packs its elements into shared words, and threads writing
    // neighbouring ones would race.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(got[i], rows[i].matches) << i;

    std::string secret = "hunter2-hunter2";
    wg::SharedSecret shared = wg::share_secret(secret);
    // share_secret takes the text out of the caller's string, so a password needed twice must be
    // copied beforehand.
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(*shared, "hunter2-hunter2");
}

// One rule for every way on (telnet, the page) and for `wgserver user list`:
// only a crypt hash opens with a password.
TEST(AccountLock, AnythingButACryptHashIsLocked) {
    const std::pair<const char*, bool> rows[] = {
        {"$y$j9T$salt$hash", false}, {"!$y$j9T$salt$hash", true}, {"*", true}, {"", true}, {"x", true},
    };
    for (const auto& [hash, locked] : rows) {
        // Only the hash is set on a fresh Account, so the verdict rests on that text alone. A "!"
        // in front locks an account while keeping its hash.
        wg::Account account;
        account.password_hash = hash;
        EXPECT_EQ(account.is_locked(), locked) << hash;
    }
}

TEST_F(Accounts, HashesMadeElsewhereGoIntoTheStore) {
    AccountStore s = open();
    std::string error;
    std::string first = wg::hash_password("first-pass", error), second = wg::hash_password("second-pass", error);
    ASSERT_TRUE(s.add_hashed("Fay", first, 0, true, true, error)) << error;
    EXPECT_FALSE(s.add_hashed("fay", first, 0, true, false, error));  // unique ignoring case
    // This is no crypt hash, and its colon is also the separator between fields in the file.
    EXPECT_FALSE(s.add_hashed("gus", "plain:text", 0, true, false, error));
    EXPECT_FALSE(s.add_hashed("two words", first, 0, true, false, error));
    EXPECT_TRUE(s.check_password("fay", "first-pass"));
    EXPECT_TRUE(s.find("fay")->must_change_password);

    // The bool sets must-change along with the hash: add_hashed made it true, and this call turns
    // it off.
    ASSERT_TRUE(s.set_password_hash("FAY", second, false, error)) << error;
    EXPECT_FALSE(s.set_password_hash("nobody", second, false, error));
    EXPECT_FALSE(s.set_password_hash("fay", "", false, error));
    AccountStore again = open();
    EXPECT_FALSE(again.check_password("fay", "first-pass"));
    EXPECT_TRUE(again.check_password("fay", "second-pass"));
    EXPECT_FALSE(again.find("fay")->must_change_password);
}

TEST(AccountIds, Validation) {
    // An id has 1 to 29 characters. The colon is refused because it separates fields, and "#" only
    // in first place, where the file's header line has it; "h#sh" is fine. Spaces, control
    // characters, DEL and bytes above 0x7f are refused as well. The NUL row gives its length, or
    // the string would end at "nul".
    struct {
        std::string id;
        bool ok;
    } rows[] = {
        {"a", true},
        {"Sysop", true},
        {"x!~{}[]$.-_", true},
        {std::string(29, 'z'), true},
        {"", false},
        {std::string(30, 'z'), false},
        {"two words", false},
        {"tab\there", false},
        {"co:lon", false},
        {"#hash", false},
        {"h#sh", true},
        {"caf\xc3\xa9", false},
        {std::string("nul\0x", 5), false},
        {"del\x7f", false},
    };
    for (auto& r : rows) EXPECT_EQ(AccountStore::valid_user_id(r.id), r.ok) << r.id;
}

TEST(RandomPassword, SixteenCharactersWithoutLookAlikes) {
    std::string error;
    // value() throws when no password was produced, which fails the test at this point.
    std::string a = wg::random_password(error).value(), b = wg::random_password(error).value();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_of("0O1lIi"), std::string::npos);
    wg::wipe(a);
    EXPECT_TRUE(a.empty());
}

TEST_F(Accounts, EnsureOperatorOnce) {
    AccountStore s = open();
    std::string error, message;
    // An ordinary account does not count as an operator, so the call below still has to create
    // one.
    ASSERT_TRUE(s.add("user1", "pw-user1", 0, error));
    fs::path secret = dir / "first-operator";
    ASSERT_EQ(wg::ensure_operator(s, secret, message), wg::EnsureOperator::Created) << message;
    EXPECT_EQ(mode_of(secret), 0600u);
    const wg::Account* op = s.find("sysop");
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->is_operator());
    EXPECT_TRUE(op->must_change_password);

    std::string text = slurp(secret);
    auto at = text.find("password: ");
    ASSERT_NE(at, std::string::npos) << text;
    // "password: " is 10 characters long, so the 16-character password starts at at + 10.
    std::string password = text.substr(at + 10, 16);
    EXPECT_TRUE(s.check_password("Sysop", password));
    EXPECT_NE(message.find(secret.filename().string()), std::string::npos) << message;
    // The message says where the password is but not what it is, and the user file holds just its
    // hash.
    EXPECT_EQ(message.find(password), std::string::npos);
    EXPECT_EQ(slurp(file).find(password), std::string::npos);

    AccountStore reopened = open();
    // The operator is found in the file this time, so nothing is created: message, still filled
    // from the first call, is emptied, the secret file keeps its text and the account count stays
    // at two.
    EXPECT_EQ(wg::ensure_operator(reopened, secret, message), wg::EnsureOperator::Present);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(slurp(secret), text);
    EXPECT_EQ(reopened.all().size(), 2u);
}

TEST_F(Accounts, EnsureOperatorWhenSysopIsTaken) {
    AccountStore s = open();
    std::string error, message;
    ASSERT_TRUE(s.add("SYSOP", "pw", 0, error));
    // The name is taken, ignoring case, by an account without operator rights. It is not promoted
    // silently: the call fails, points to the command that does it, and writes no secret file.
    EXPECT_EQ(wg::ensure_operator(s, dir / "secret", message), wg::EnsureOperator::Failed);
    EXPECT_NE(message.find("user op"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "secret"));
}

TEST(LoginThrottle, DelayGrowsToCapAndIsForgotten) {
    using namespace std::chrono;
    // First wait 1 s, doubling up to a cap of 8 s, forgotten after 60 s, at most 100 entries.
    wg::LoginThrottle t({milliseconds(1000), milliseconds(8000), seconds(60), 100});
    // The time is handed in with each call, so the test moves it forward by arithmetic and never
    // sleeps.
    auto t0 = wg::LoginThrottle::Clock::time_point{} + hours(1);
    EXPECT_EQ(t.delay("amy", "10.0.0.1", t0), milliseconds(0));
    struct {
        int failures_before;
        milliseconds wait;
    } rows[] = {{1, 1000ms}, {2, 2000ms}, {3, 4000ms}, {4, 8000ms}, {5, 8000ms}};
    int done = 0;
    for (auto& r : rows) {
        // done carries over between rows, so each row adds only the failures still lacking: one
        // apiece here, five in total.
        for (; done < r.failures_before; ++done) t.failed("amy", "10.0.0.1", t0);
        EXPECT_EQ(t.delay("AMY", "10.0.0.1", t0), r.wait) << r.failures_before;
        // With no user id the address alone decides, so trying another name from there does not
        // avoid the wait.
        EXPECT_EQ(t.delay("", "10.0.0.1", t0), r.wait);
        EXPECT_EQ(t.delay("other", "10.0.0.2", t0), 0ms);
        EXPECT_EQ(t.delay("amy", "10.0.0.2", t0), 0ms);  // the owner, from elsewhere
    }
    // The wait runs from the last failure: 8000 ms less the 3 s gone by leaves 5000.
    EXPECT_EQ(t.delay("amy", "10.0.0.1", t0 + 3s), 5000ms);
    EXPECT_EQ(t.delay("amy", "10.0.0.1", t0 + 60s), 0ms);  // forgotten
    t.failed("amy", "10.0.0.3", t0 + 61s);
    EXPECT_EQ(t.delay("amy", "10.0.0.3", t0 + 61s), 1000ms);  // counting starts over
    t.succeeded("amy", "10.0.0.3");
    t.succeeded("amy", "10.0.0.1");
    EXPECT_EQ(t.delay("amy", "10.0.0.1", t0 + 61s), 0ms);
    // 500 different ids against a limit of 100 entries: a flood of made-up names must not grow the
    // table.
    for (int i = 0; i < 500; ++i) t.failed("u" + std::to_string(i), "", t0 + seconds(100 + i));
    EXPECT_LE(t.entries(), 100u);
}

}  // namespace

TEST(AccountAttributeField, EscapesEveryByteThatCouldEndIt) {
    // Colon, semicolon, equals sign and percent sign have a meaning in the line and are written as
    // %HH, as are spaces, control characters and bytes above 0x7f: "a;b" becomes "a%3Bb". An empty
    // value keeps its "=", which tells it from an attribute that is not set.
    struct {
        wg::AccountAttributes in;
        std::string field;
    } rows[] = {
        {{}, ""},
        {{{"term", "ansi"}}, "term=ansi"},
        {{{"b", "2"}, {"a", "1"}}, "a=1;b=2"},  // in key order
        {{{"ban.reason", "spam: a;b=c 100%"}}, "ban.reason=spam%3A%20a%3Bb%3Dc%20100%25"},
        {{{"x", std::string("\0\r\n\x7f\xc3\xa9", 6)}}, "x=%00%0D%0A%7F%C3%A9"},
        {{{"empty", ""}}, "empty="},
    };
    for (auto& r : rows) {
        EXPECT_EQ(wg::encode_attributes(r.in), r.field);
        wg::AccountAttributes back;
        std::string error;
        ASSERT_TRUE(wg::decode_attributes(r.field, back, error)) << r.field << ": " << error;
        EXPECT_EQ(back, r.in) << r.field;
    }
    wg::AccountAttributes back;
    std::string error;
    EXPECT_TRUE(wg::decode_attributes("a=%c3%A9", back, error)) << error;  // either case of hex digit
    EXPECT_EQ(back.at("a"), "\xc3\xa9");
}

TEST_F(Accounts, AttributesLiveWithTheAccount) {
    // A file written before attributes existed reads, and is written back, as it was.
    const std::string old_line = "ann:$y$j9T$salt$hash:00000008:1:0\n";
    { std::ofstream(file) << "# wgserver user file\n" << old_line; }
    std::string error;
    AccountStore s = open();
    EXPECT_EQ(s.attribute("ann", "term"), std::nullopt);
    // Must-change is already 0, so the line has to come out byte for byte: flags still eight
    // digits wide, and no sixth field or trailing colon for an empty set of attributes.
    ASSERT_TRUE(s.set_must_change("ann", false, error)) << error;
    EXPECT_NE(slurp(file).find("\n" + old_line), std::string::npos) << slurp(file);

    ASSERT_TRUE(s.set_attribute("ANN", "term", "ansi", error)) << error;
    ASSERT_TRUE(s.set_attribute("ann", "note", "a:b;c=d", error)) << error;
    // Term was set first, yet note is written first: the order is that of the keys, not of the
    // calls.
    EXPECT_NE(slurp(file).find("ann:$y$j9T$salt$hash:00000008:1:0:note=a%3Ab%3Bc%3Dd;term=ansi\n"), std::string::npos)
        << slurp(file);
    EXPECT_FALSE(s.set_attribute("ann", "Bad Key", "x", error));
    EXPECT_FALSE(s.set_attribute("ann", "big", std::string(wg::ACCOUNT_ATTRIBUTE_VALUE_MAX + 1, 'x'), error));
    EXPECT_FALSE(s.set_attribute("nobody", "term", "x", error));

    AccountStore again = open();
    EXPECT_EQ(again.attribute("ann", "term"), "ansi");
    EXPECT_EQ(again.attribute("ann", "note"), "a:b;c=d");
    ASSERT_TRUE(again.set_flags("ann", 0, error)) << error;  // other changes keep them
    ASSERT_TRUE(again.clear_attribute("ann", "note", error)) << error;
    // Clearing an attribute that is not there succeeds, so callers need not look first.
    ASSERT_TRUE(again.clear_attribute("ann", "never-set", error)) << error;
    EXPECT_EQ(open().attribute("ann", "note"), std::nullopt);
    EXPECT_EQ(open().attribute("ann", "term"), "ansi");

    // Only term is left on ann, so adding k1 up to k(MAX - 1) brings her to exactly
    // ACCOUNT_ATTRIBUTES_MAX.
    for (std::size_t i = 1; i < wg::ACCOUNT_ATTRIBUTES_MAX; ++i)
        ASSERT_TRUE(again.set_attribute("ann", "k" + std::to_string(i), "v", error)) << error;
    EXPECT_FALSE(again.set_attribute("ann", "one-too-many", "v", error));
    EXPECT_TRUE(again.set_attribute("ann", "term", "plain", error)) << error;  // replacing is fine
}

TEST_F(Accounts, ReReadsReportWhatOthersChangedAndRefuseACutOffFile) {
    std::string error;
    AccountStore server = open();
    ASSERT_TRUE(server.add("ann", "ann-pass-1", 0, error)) << error;
    ASSERT_TRUE(server.add("ben", "ben-pass-1", wg::ACCOUNT_FLAG_OPERATOR, error)) << error;
    ASSERT_TRUE(server.add("cy", "cy-pass-12", 0, error)) << error;
    EXPECT_TRUE(server.take_outside_changes().empty());  // its own changes are not outside ones

    AccountStore other = open();
    // One change of each kind, so that each lands in its own list. Dee, who is new, must appear in
    // none of them.
    ASSERT_TRUE(other.remove("ann", error)) << error;
    ASSERT_TRUE(other.set_flags("ben", 0, error)) << error;
    ASSERT_TRUE(other.set_password("cy", "cy-pass-34", error)) << error;
    ASSERT_TRUE(other.add("dee", "dee-pass-1", 0, error)) << error;
    ASSERT_TRUE(server.refresh(error)) << error;
    AccountStore::OutsideChanges changes = server.take_outside_changes();
    EXPECT_EQ(changes.removed, std::vector<std::string>{"ann"});
    EXPECT_EQ(changes.rights, std::vector<std::string>{"ben"});
    EXPECT_EQ(changes.passwords, std::vector<std::string>{"cy"});
    // Taking the changes also empties the lists, so each one is reported once.
    EXPECT_TRUE(server.take_outside_changes().empty());

    // Seen by the re-read before a change of its own too.
    ASSERT_TRUE(other.set_table_access("dee", false, error)) << error;
    ASSERT_TRUE(server.set_must_change("cy", true, error)) << error;
    // Table access counts as a right, like the flags. Cy is absent, because the must-change just
    // set is the server's own doing.
    EXPECT_EQ(server.take_outside_changes().rights, std::vector<std::string>{"dee"});

    const std::string good = slurp(file);
    // An empty file, one lacking only its last byte (the final newline), and one with a line that
    // does not parse. The missing newline alone is enough to tell that a file was cut off.
    for (std::string bad : {std::string(), good.substr(0, good.size() - 1), good + "garbage\n"}) {
        { std::ofstream(file, std::ios::trunc) << bad; }
        EXPECT_FALSE(server.refresh(error)) << bad;
        EXPECT_FALSE(server.set_must_change("cy", false, error)) << bad;  // nothing written over it
        // Ben, cy and dee stay in memory after the failed re-read, and nobody is reported as
        // removed; otherwise a damaged file would look like deleted accounts.
        EXPECT_EQ(server.all().size(), 3u);
        EXPECT_TRUE(server.take_outside_changes().empty());
    }
}
