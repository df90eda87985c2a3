// Log-on and registration of a live session, over a recording connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "wgserver/accounts/login_throttle.h"
#include "wgserver/accounts/password_hash.h"
#include "wgserver/accounts/secrets.h"
#include "wgserver/live/user_session.h"
#include "wgserver/net/connection.h"

#include "wgserver/accounts/new_account_rules.h"

#include "tests/unit/temp_dir.h"

namespace wg::live {
namespace {

namespace fs = std::filesystem;

// A real Connection with just its transport replaced: lines go in through type(), and output,
// echo, terminal mode and closing are recorded in public fields.
class RecordingConnection final : public Connection {
public:
    RecordingConnection(boost::asio::io_context& io) : Connection(io, ConnectionLimits{}, "192.0.2.7") {}
    std::string_view transport_name() const override { return "recording"; }
    void transport_set_echo(bool on) override { echo = on; }
    void transport_set_terminal_mode(TerminalMode m) override { mode = m; }
    // Enters where a transport would deliver a line it has read, so the base class handles it as
    // usual.
    void type(std::string line) { receive_line(std::move(line)); }

    std::string out;
    bool echo = true;
    bool closed = false;
    // Empty until a mode is first set, which keeps "never set" apart from any real mode.
    std::optional<TerminalMode> mode;

private:
    void transport_start() override {}
    // Accepts all bytes at once, so there is never a remainder for which transport_wait_writable()
    // would have to do something.
    std::size_t transport_send(std::string_view bytes, boost::system::error_code&) override {
        out.append(bytes);
        return bytes.size();
    }
    void transport_wait_writable() override {}
    void transport_close() override { closed = true; }
};

// The session's server, with real accounts, registration and mailbox on a temporary directory.
// Log-ons and typed lines are recorded instead of reaching a host, and tests steer the answers
// through the public fields.
class RecordingServer final : public SessionServer {
public:
    explicit RecordingServer(const fs::path& dir) : mail_(dir / "mail") {
        std::string error;
        auto store = AccountStore::open(dir / "users.txt", error);
        EXPECT_TRUE(store) << error;
        accounts_.emplace(std::move(*store));
        // Must follow the line that fills accounts_, because the registration is built on that
        // store.
        registration_.emplace(*accounts_, throttle_, Registration::Settings{true, 3});
    }
    boost::asio::io_context& io() override { return io_; }
    AccountStore& accounts() override { return *accounts_; }
    LoginThrottle& throttle() override { return throttle_; }
    bool registration_allowed() const override { return true; }
    Registration& registration() override { return *registration_; }
    // No delay, so the answer to a wrong password is ready within a single settle().
    std::chrono::milliseconds failed_logon_delay() const override { return std::chrono::milliseconds(0); }
    InputRateSettings input_rate() const override { return rate; }
    std::chrono::seconds logon_timeout() const override { return std::chrono::seconds(60); }
    bool user_is_on(std::string_view user_id) const override { return user_id == on_already; }
    // Needs takeover to be set as well: with on_already alone the user counts as on but cannot be
    // taken over, and the log-on is refused.
    bool can_take_over(std::string_view user_id) const override { return takeover && user_id == on_already; }
    std::optional<TakeOver> take_over(UserSession&) override { return takeover; }
    std::optional<int16_t> log_on(UserSession&, const Account& account) override {
        logged_on.push_back(account.user_id);
        // A fixed channel number, which the log-on test expects to find in the session.
        return 3;
    }
    void type_line(UserSession&, std::string line) override { typed.push_back(line); }
    void enter_teleconference(UserSession&) override {}
    void log_off(UserSession&) override {}
    void closed(UserSession&) override {}
    const Mailbox& mailbox() const override { return mailbox_; }
    // The work runs at once; its answer comes back through the loop, as from a worker.
    void check_password_async(std::string stored_hash, SharedSecret password, std::function<void(bool)> done) override {
        ++password_jobs;
        bool matches = password_matches(*password, stored_hash);
        // Posted, not called: the session gets its answer after its own call has returned, and
        // only once settle() runs the loop.
        boost::asio::post(io_, [done = std::move(done), matches] { done(matches); });
    }
    void hash_password_async(SharedSecret password, std::function<void(std::string, std::string)> done) override {
        ++password_jobs;
        std::string error;
        std::string hash = hash_password(*password, error);
        boost::asio::post(io_, [done = std::move(done), hash, error] { done(hash, error); });
    }

    // Declared before the other members, so it is destroyed after them.
    boost::asio::io_context io_;
    std::optional<AccountStore> accounts_;
    LoginThrottle throttle_{LoginThrottle::Settings{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                                    std::chrono::seconds(900), 100}};
    std::optional<Registration> registration_;
    // Must stay above mailbox_, whose initializer reads it.
    fs::path mail_;
    // Turns a name into the account's own spelling, or nothing if there is no such account. The
    // lookup reaches accounts_ when called, so it does not matter that the store is opened later,
    // in the constructor's body.
    Mailbox mailbox_{mail_, "test.example", [this](std::string_view id) -> std::optional<std::string> {
                         const Account* account = accounts_->find(id);
                         return account ? std::optional<std::string>(account->user_id) : std::nullopt;
                     }};
    std::vector<std::string> logged_on;
    std::vector<std::string> typed;
    std::string on_already;
    std::optional<TakeOver> takeover;  // the telnet session of on_already, when it has one
    int password_jobs = 0;
    InputRateSettings rate{0};  // no limit unless a test sets one
};

// One session on one connection, with an account for carol. A test types a line and gets back what
// that line alone produced.
class UserSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp.path();
        server = std::make_unique<RecordingServer>(dir);
        std::string error;
        ASSERT_TRUE(server->accounts().add("carol", "carol-pass-1", 0, error)) << error;
        connection = std::make_shared<RecordingConnection>(server->io());
        session = std::make_shared<UserSession>(*server, connection->host_handle());
        // The connection is started before the session writes its greeting to it; settle() then
        // throws that greeting away, so tests begin at the user id prompt.
        connection->handle().start();
        session->start();
        settle();
    }
    // The session refers to the server, so it is let go while the server still exists.
    void TearDown() override { session.reset(); }
    // Runs what is ready (writes, zero-length delays) and gives what was sent since.
    std::string settle() {
        // A handler may post another, so polling goes on until a round runs nothing, with 100
        // rounds as a stop. An io_context that has run out of work is stopped and runs nothing
        // more until restart(), hence the call after each round and once more at the end.
        for (int i = 0; i < 100 && server->io().poll() > 0; ++i) server->io().restart();
        server->io().restart();
        return std::exchange(connection->out, {});
    }
    std::string type(const std::string& line) {
        connection->type(line);
        return settle();
    }

    // Declared first and so destroyed last: the directory outlasts the server that keeps its files
    // there.
    wg::test::TempDir temp{"live-session"};
    fs::path dir;
    std::unique_ptr<RecordingServer> server;
    std::shared_ptr<RecordingConnection> connection;
    std::shared_ptr<UserSession> session;
};

// One conversation from start to end: each answer depends on the steps before it, so the rows
// cannot be reordered.
TEST_F(UserSessionTest, RegistrationRefusesWhatWillNotDo) {
    const std::string RULE = std::string(USER_ID_RULE) + "\r\nChoose a user id: ";
    struct Step {
        std::string line, answer;
    };
    // "new" is refused as an id because it is the word that starts registration. "CAROL" is taken
    // whatever its case, and 30 letters are one past the limit. When the two passwords differ, the
    // dialogue returns to the first password and keeps the id.
    const std::vector<Step> steps = {
        {"new", "Choose a user id (1 to 29 letters, digits, _ - .): "},
        {"two words", RULE},
        {"new", RULE},
        {"Bob,\"x\"", RULE},
        {"CAROL", "That user id is taken. Choose another: "},
        {std::string(30, 'd'), RULE},
        {"dave", "Choose a password (at least 8 characters): "},
        {"short",
         "\r\nThat password will not do: it is shorter than 8 characters.\r\n"
         "Choose a password (at least 8 characters): "},
        {"dave-pass-1", "\r\nThe same password again: "},
        {"dave-pass-2", "\r\nThe two did not match.\r\nChoose a password (at least 8 characters): "},
        {"dave-pass-1", "\r\nThe same password again: "},
    };
    for (const Step& step : steps) EXPECT_EQ(type(step.line), step.answer) << step.line;
    // The last step left the session waiting for the repeated password, so echo must still be off.
    EXPECT_FALSE(connection->echo);
    std::string done = type("dave-pass-1");
    EXPECT_NE(done.find("Welcome aboard, dave!"), std::string::npos) << done;
    EXPECT_NE(done.find("Choice: "), std::string::npos) << done;
    EXPECT_TRUE(connection->echo);
    EXPECT_EQ(server->logged_on, std::vector<std::string>{"dave"});
    // Checks the account through the store, so the hash that was saved must belong to the password
    // typed.
    EXPECT_TRUE(server->accounts().check_password("dave", "dave-pass-1"));
}

TEST_F(UserSessionTest, LogOnTakesTheAccountsSpellingAndThenTypesToTheHost) {
    // The odd spelling is accepted, but from the greeting on the session uses the account's
    // "carol".
    EXPECT_EQ(type("CaRoL"), "Password: ");
    EXPECT_FALSE(connection->echo);
    std::string answer = type("carol-pass-1");
    EXPECT_NE(answer.find("Hello, carol."), std::string::npos) << answer;
    EXPECT_EQ(session->user_id(), "carol");
    EXPECT_EQ(session->channel(), std::optional<int16_t>(3));
    // Once logged on, the session interprets no lines itself but passes them to the server.
    type("t");
    EXPECT_EQ(server->typed, std::vector<std::string>{"t"});
}

// "nobody" has no account, yet gets the same prompt and the same refusal as carol, so the answers
// do not tell which ids exist. The attempts count together across different ids.
TEST_F(UserSessionTest, ThreeWrongPasswordsCloseWithoutSayingWhichWasWrong) {
    for (const char* user : {"carol", "nobody", "carol"}) {
        type(user);
        std::string answer = type("wrong-pass");
        EXPECT_NE(answer.find("Wrong user id or password.\r\n"), std::string::npos) << user;
    }
    EXPECT_TRUE(connection->closed);
    EXPECT_TRUE(server->logged_on.empty());
}

// The password is right and still no log-on happens; the session asks for a user id again.
TEST_F(UserSessionTest, SomeoneLoggedOnAlreadyIsTurnedBack) {
    server->on_already = "carol";
    type("carol");
    EXPECT_EQ(type("carol-pass-1"), "\r\ncarol is logged on already.\r\nUser id: ");
    EXPECT_TRUE(server->logged_on.empty());
}

TEST_F(UserSessionTest, ALogOnTakesOverTheUsersEarlierTelnetSession) {
    server->on_already = "carol";
    // The 7 is the channel of the earlier session, which the new one must adopt; it differs from
    // the 3 that log_on() gives, so the check below tells the two paths apart.
    server->takeover = TakeOver{7, true, "auction", {}};
    type("carol");
    EXPECT_EQ(type("carol-pass-1"),
              "\r\n\r\nWelcome back, carol. Your earlier connection has been closed.\r\n"
              "You are in auction in the Teleconference.\r\n");
    EXPECT_TRUE(server->logged_on.empty());  // the host session goes on: no second log-on
    EXPECT_EQ(session->channel(), std::optional<int16_t>(7));
    // The adopted session passes lines on like one that logged on in the ordinary way.
    type("/bid 30");
    EXPECT_EQ(server->typed, std::vector<std::string>{"/bid 30"});
}

TEST_F(UserSessionTest, MailTextKeepsTheBlanksThatBeginItsLines) {
    type("carol");
    type("carol-pass-1");
    // Called directly, as a menu choice comes back from the host; a typed "m" would merely be
    // recorded in server->typed.
    session->menu_line("m");
    std::string shown = settle();
    // The help is one paragraph, left to the terminal's word wrap.
    EXPECT_NE(shown.find("(R and D alone: the one just read); W writes"), std::string::npos) << shown;
    // In order: write, the recipient, the subject, four lines of text of which the last is empty,
    // and the dot that ends the mail.
    for (const char* line :
         {"w", "carol", "  Indented subject ", "Dear me,", "    an indented line", "\tand a tab", "", "."})
        type(line);
    const std::vector<MailEntry> mail = server->mailbox().list("carol");
    ASSERT_EQ(mail.size(), 1u);
    // The subject loses its outer blanks, unlike the lines of the text.
    EXPECT_EQ(mail[0].subject, "Indented subject");
    const std::optional<MailMessage> message = server->mailbox().read("carol", mail[0].id);
    ASSERT_TRUE(message);
    // Each line ends in "\n", so the empty fourth line leaves two in a row at the end; the dot is
    // not part of the text.
    EXPECT_EQ(message->body, "Dear me,\n    an indented line\n\tand a tab\n\n");
    EXPECT_TRUE(server->typed.empty());  // none of it went through the host's input line
}

TEST_F(UserSessionTest, TheTerminalModeIsChosenInTheMenuAndKeptWithTheAccount) {
    type("carol");
    type("carol-pass-1");
    // carol's account holds no mode yet, so the log-on sets the automatic one.
    EXPECT_EQ(connection->mode, TerminalMode::Automatic);
    session->menu_line("s");
    std::string shown = settle();
    EXPECT_NE(shown.find("Terminal mode: automatic."), std::string::npos) << shown;
    // A wrong answer leaves the question open: the "L" below is taken without choosing "s" again.
    session->menu_line("x");
    EXPECT_NE(settle().find("Please choose A, C or L"), std::string::npos);
    session->menu_line("L");
    EXPECT_NE(settle().find("Terminal mode set.\r\n\r\nMain menu"), std::string::npos);
    EXPECT_EQ(connection->mode, TerminalMode::Line);
    EXPECT_EQ(server->accounts().attribute("carol", "terminal"), std::optional<std::string>("line"));

    // The next log-on starts in the mode kept.
    auto again = std::make_shared<RecordingConnection>(server->io());
    auto next = std::make_shared<UserSession>(*server, again->host_handle());
    again->handle().start();
    next->start();
    again->type("carol");
    // Runs the loop both connections share; the text returned is the first connection's, so it is
    // ignored here.
    settle();
    again->type("carol-pass-1");
    settle();
    EXPECT_EQ(again->mode, TerminalMode::Line);
    // Ends the second session while its server and connection are still there.
    next.reset();
}

}  // namespace
}  // namespace wg::live
