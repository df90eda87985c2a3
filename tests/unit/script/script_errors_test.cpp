// Bad scripts: each stops wgserver with exit status 2 and a line on standard
// error naming the script's line and what is wrong.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/unit/temp_dir.h"

namespace {

// Runs the wgserver binary on deliberately broken scripts and checks how it gives up. A table row
// supplies the script text, the line to blame and the message. The parameterized test writes the
// script into a temporary directory, starts the program through the shell with both output streams
// sent to files beside it, and compares the exit status and the whole error stream with the row.
struct BadScript {
    // Becomes the suffix of the gtest name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    const char* script;
    int line;
    const char* message;
};

class ScriptErrorTest : public testing::TestWithParam<BadScript> {};

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_P(ScriptErrorTest, ExitsTwoNamingTheLine) {
    const BadScript& bad = GetParam();
    const wg::test::TempDir temp("wgserver-test");
    const std::filesystem::path& dir = temp.path();
    const std::filesystem::path script = dir / "bad.script";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell starts wgserver.
    std::ofstream(script, std::ios::binary) << bad.script;
    const std::string command = std::string(GAVELRY_BINARY_DIR) + "/bin/wgserver --script " + script.string() + " >" +
                                (dir / "out").string() + " 2>" + (dir / "err").string();
    const int status = std::system(command.c_str());
    // system() returns a wait status, whose exit code has a meaning only if WIFEXITED holds; hence
    // the ASSERT, which ends the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string expected = script.string() + ":" + std::to_string(bad.line) + ": " + bad.message + "\n";
    // The comparison is exact, so one more line on standard error fails the test just as a wrong
    // message does.
    EXPECT_EQ(read_all(dir / "err"), expected);
}

// Limits are tested one step beyond: 30 characters against 29 for a user id, 13 against 12 for an
// application name, channel 4 where "channels 4" allows 0 to 3.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptErrorTest,
    testing::Values(
        BadScript{"unknown", "# fine\n\nbogus 1\n", 3, "unknown command \"bogus\""},
        BadScript{"logon_twice", "start\nlogon 0 a\nlogon 0 b\n", 3, "channel 0 already has a session"},
        BadScript{"logoff_none", "start\nlogoff 2\n", 2, "channel 2 has no session"},
        BadScript{"type_none", "start\ntype 1 hi\n", 2, "channel 1 has no session"},
        BadScript{"talk_none", "start\ntalk 1 hi\n", 2, "channel 1 has no session"},
        BadScript{"client_none", "start\nclient 1 GALTELE sau:talk hi\n", 2, "channel 1 has no session"},
        BadScript{"place_none", "start\nplace 1 chat -2\n", 2, "channel 1 has no session"},
        BadScript{"range", "channels 4\nstart\nlogon 4 a\n", 3, "channel 4 is outside 0 to 3"},
        BadScript{"negative", "start\nlogon -1 a\n", 2, "channel -1 is outside 0 to 15"},
        BadScript{"long_user", "start\nlogon 0 abcdefghijabcdefghijabcdefghij\n", 2,
                  "logon: the user id \"abcdefghijabcdefghijabcdefghij\" is longer than 29 characters"},
        BadScript{"user_byte", "start\nlogon 0 caf\xc3\xa9\n", 2,
                  "logon: the user id \"caf\\xC3\\xA9\" holds a byte outside 0x21 to 0x7E"},
        BadScript{"long_app", "apps GALTELE ABCDEFGHIJKLM\n", 1,
                  "apps: the application name \"ABCDEFGHIJKLM\" is longer than 12 characters"},
        BadScript{"talk_no_app", "apps\nstart\nlogon 0 a\ntalk 0 hi\n", 4, "talk: the application table has no entry"},
        BadScript{"no_end", "file a.txt\nline\n", 1, "file a.txt has no \"end\" line"},
        BadScript{"at_past", "start\nwait 5\nat 4\n", 3, "at 4 is before now (second 5)"},
        BadScript{"bad_flag", "start\nlogon 0 a admin\n", 2,
                  "logon: unknown flag \"admin\" (op, sysop, cs, hi, flags=0xHEX, noaccess, busy)"},
        BadScript{"file_slash", "file ../x\nend\n", 1, "file: expected a file name without \"/\", found \"../x\""},
        BadScript{"late_config", "start\nchannels 8\n", 2, "channels must come before start"},
        BadScript{"early_logon", "logon 0 a\n", 1, "logon must come after start"}),
    [](const testing::TestParamInfo<BadScript>& info) { return std::string(info.param.name); });

}  // namespace
