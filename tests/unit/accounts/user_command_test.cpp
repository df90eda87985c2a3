// `wgserver user ...` with passwords piped on standard input.
#include "wgserver/accounts/user_command.h"

#include "wgserver/accounts/account_ban.h"
#include "wgserver/accounts/accounts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test calls run_user_command in this process with an argument list, then checks the return
// code and the text written to the two string streams. The passwords come from a file that run()
// puts in the place of descriptor 0 for the length of one call. The user file in the temporary
// directory is the state the calls of one test share, so their order matters: a later command sees
// what the earlier ones left. The tests also open that file through AccountStore, to set up what
// the commands must deal with or to check what they wrote.
class UserCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp.path();
        file = dir / "users";
    }

    // Runs "wgserver user ARGS" with `input` as standard input.
    int run(std::vector<std::string> args, const std::string& input = "") {
        // The braces on the next line end the stream's life, which flushes and closes it, so the
        // open() below finds the whole input.
        fs::path in = dir / "stdin";
        { std::ofstream(in) << input; }
        // The real standard input must be duplicated before dup2 puts the file on descriptor 0, or
        // nothing could bring it back for the next run.
        int saved = ::dup(0);
        int fd = ::open(in.c_str(), O_RDONLY);
        ::dup2(fd, 0);
        ::close(fd);
        args.insert(args.begin(), {"wgserver", "user"});
        // These pointers lead into the strings of args, so they are taken after the insert above,
        // and args must not change again before the call.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // Emptied before the call rather than after it, so the text of the latest run stays
        // readable for the checks and their failure messages.
        out.str(""), err.str("");
        int rc = wg::run_user_command(static_cast<int>(argv.size()), argv.data(), file, out, err);
        ::dup2(saved, 0);
        ::close(saved);
        return rc;
    }
    wg::test::TempDir temp{"wg_usercmd"};
    fs::path dir, file;
    std::ostringstream out, err;
};

TEST_F(UserCommand, PipedPasswordsAndRights) {
    // The rows run in order on one user file. "Alice" from the first row makes "alice" in the
    // third fail, as ids match without regard to case while the first spelling is kept. The code
    // is 0 for done, 1 when the accounts or the password stand against it, and 2 when the
    // arguments themselves are wrong.
    struct {
        std::vector<std::string> args;
        // The line end is no part of the password: "secret-root" has none and "changed-alice\r\n"
        // has two characters, yet the check after the rows takes "changed-alice". No input at all
        // and an empty line give different errors.
        std::string input;
        int rc;
        std::string says;
    } rows[] = {
        {{"add", "Alice"}, "secret-alice\n", 0, "Added user \"Alice\""},
        {{"add", "root", "--operator", "--no-access"}, "secret-root", 0, "operator, no access"},
        {{"add", "alice"}, "x\n", 1, "exists already"},
        {{"add", "nopw"}, "", 1, "no password"},
        {{"add", "empty"}, "\n", 1, "empty"},
        {{"list"}, "", 0, "root     operator, no access"},
        {{"op", "alice"}, "", 0, "now an operator"},
        {{"deop", "ALICE"}, "", 0, "no longer an operator"},
        {{"passwd", "alice", "--must-change"}, "changed-alice\r\n", 0, "Changed the password of \"Alice\""},
        {{"list"}, "", 0, "Alice    access, must change password"},
        {{"remove", "root"}, "", 0, "Removed user \"root\""},
        {{"remove", "root"}, "", 1, "no user \"root\""},
        {{"passwd", "ghost"}, "pw\n", 1, "no user"},
        {{}, "", 2, "usage:"},
        {{"frob"}, "", 2, "unknown command"},
        {{"add"}, "", 2, "takes one user id"},
        {{"add", "a", "b"}, "", 2, "takes one user id"},
        {{"add", "bad:id"}, "", 2, "not a valid user id"},
        {{"add", "Bob,\"x\""}, "", 2, "1 to 29 letters, digits"},
        {{"add", "NEW"}, "", 2, "NEW is reserved"},
        {{"add", "shorty"}, "seven77\n", 1, "shorter than 8 characters"},
        {{"passwd", "alice"}, "seven77\n", 1, "shorter than 8 characters"},
        {{"remove", "x", "--operator"}, "", 2, "unknown option"},
        {{"list", "x"}, "", 2, "takes no user id"},
        {{"help"}, "", 0, "usage:"},
        {{"unban", "alice"}, "", 0, "User \"Alice\" was not banned."},
        {{"unban", "ghost"}, "", 1, "no user"},
        {{"add", "Sysop", "--operator"}, "secret-sysop\n", 0, "Added user \"Sysop\""},  // an operator may
        {{"rename", "sysop"}, "", 2, "takes the user id and the new one"},
        {{"rename", "sysop", "a,b"}, "", 2, "not a valid user id"},
        {{"rename", "ghost", "spook"}, "", 1, "no user"},
        {{"rename", "sysop", "ALICE"}, "", 1, "exists already"},
        {{"rename", "sysop", "Boss"}, "", 0, "Renamed user \"Sysop\" to \"Boss\""},
        {{"rename", "boss", "BOSS"}, "", 0, "Renamed user \"Boss\" to \"BOSS\""},  // its own spelling
        {{"remove", "BOSS"}, "", 0, "Removed user \"BOSS\""},
    };
    for (auto& r : rows) {
        std::string line;
        for (auto& a : r.args) line += a + " ";
        EXPECT_EQ(run(r.args, r.input), r.rc) << line << "\n" << out.str() << err.str();
        // Both streams are searched as one text, so a row does not tell which of them carried its
        // message.
        EXPECT_NE((out.str() + err.str()).find(r.says), std::string::npos) << line << "\n" << out.str() << err.str();
    }
    std::string error;
    auto store = wg::AccountStore::open(file, error);
    ASSERT_TRUE(store) << error;
    // Only Alice is left: root was removed, Sysop became Boss, then BOSS, and was removed too, and
    // the refused adds stored nothing.
    ASSERT_EQ(store->all().size(), 1u);
    // The refused "seven77" came after the change to "changed-alice" and must have left that
    // password standing.
    EXPECT_TRUE(store->check_password("alice", "changed-alice"));
    EXPECT_TRUE(store->find("alice")->must_change_password);
    EXPECT_FALSE(store->find("alice")->is_operator());

    EXPECT_EQ(run({"list"}), 0);
    EXPECT_EQ(out.str().find('$'), std::string::npos) << out.str();  // no hashes shown
    // The raw bytes of the file are searched, so a password kept in plain text in any field would
    // be found, also one since replaced or one of a removed user.
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const char* pw : {"secret-alice", "secret-root", "changed-alice"}) EXPECT_EQ(text.find(pw), std::string::npos);
}

TEST_F(UserCommand, ABanShowsInTheListAndUnbanEndsIt) {
    ASSERT_EQ(run({"add", "mallory"}, "mallory-pass-1\n"), 0) << err.str();
    {
        std::string error;
        auto store = wg::AccountStore::open(file, error);
        ASSERT_TRUE(store) << error;
        // Two hours ahead, so the ban is still running when the list is printed below.
        ASSERT_TRUE(wg::set_ban(*store, "mallory", wg::WallClock::now() + std::chrono::hours(2), "spam", "Oper", error))
            << error;
    }
    EXPECT_EQ(run({"list"}), 0);
    EXPECT_NE(out.str().find("mallory  access, banned until "), std::string::npos) << out.str();
    EXPECT_EQ(run({"unban", "MALLORY"}), 0) << err.str();
    EXPECT_NE(out.str().find("User \"mallory\" is no longer banned."), std::string::npos) << out.str();
    EXPECT_EQ(run({"list"}), 0);
    EXPECT_EQ(out.str().find("banned"), std::string::npos) << out.str();
    std::string error;
    auto store = wg::AccountStore::open(file, error);
    ASSERT_TRUE(store) << error;
    // Ending the ban must leave no attribute behind, not merely make the list stop showing it.
    EXPECT_TRUE(store->find("mallory")->attributes.empty());
}

TEST_F(UserCommand, RenameGivesAnOldForgedIdASafeOneAndKeepsThePassword) {
    std::string error;
    {
        auto store = wg::AccountStore::open(file, error);
        ASSERT_TRUE(store) << error;
        // The store takes this id although the command's own add refuses commas and quotes, so
        // rename has to find an account by an id it would not accept as a new one.
        ASSERT_TRUE(store->add("x\",\"999\",\"$1\",\"forged", "the-password", 0, error)) << error;
        ASSERT_TRUE(store->add("ann", "anns-password", 0, error)) << error;
        EXPECT_EQ(store->ids_to_rename().size(), 1u);
    }
    EXPECT_EQ(run({"rename", "x\",\"999\",\"$1\",\"forged", "Xavier"}), 0) << err.str();
    // Opened anew after the command, so the checks read what the rename wrote to the file.
    auto store = wg::AccountStore::open(file, error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(store->check_password("xavier", "the-password"));
    EXPECT_EQ(store->all().front().user_id, "Xavier");  // in its place
    EXPECT_TRUE(store->ids_to_rename().empty());
}

}  // namespace
