// The host core seen from a module: calls through the C operations into a
// host with a recording front end and a hand-set clock.
#include "wgserver/host/host_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace wg {
namespace {

// All three readings come from now_, so moving it moves them together. The hour is not wrapped at
// 24, so a test that reads the calendar should keep now_ below 86400.
class FakeClock final : public Clock {
public:
    int64_t now() const override { return now_; }
    std::tm calendar() const override {
        std::tm t{};
        t.tm_year = 100;
        t.tm_mday = 1;
        t.tm_hour = static_cast<int>(now_ / 3600);
        t.tm_min = static_cast<int>(now_ / 60 % 60);
        return t;
    }
    std::time_t wall_time() const override { return 946684800 + now_; }
    int64_t now_ = 0;
};

// Each call becomes one string, its head and text joined by a colon, so a test can compare a whole
// event at once. Mail is dropped and leaves no event.
class Recorder final : public Frontend {
public:
    void text(int16_t channel, std::string_view text) override { add("text " + std::to_string(channel), text); }
    void client(int16_t channel, std::string_view app, std::string_view kind, std::string_view recipient,
                std::string_view text) override {
        add("client " + std::to_string(channel) + " " + std::string(app) + " " + std::string(kind) + " " +
                std::string(recipient),
            text);
    }
    void client_reply(int16_t channel) override { add("reply " + std::to_string(channel), ""); }
    void chat(int16_t channel, std::string_view typed, std::string_view line) override {
        add("chat " + std::to_string(channel) + " [" + std::string(typed) + "]", line);
    }
    void csapp(std::string_view app, int16_t channel, std::string_view kind, std::string_view text) override {
        add("csapp " + std::string(app) + " " + std::to_string(channel) + " " + std::string(kind), text);
    }
    void console(std::string_view title, std::string_view text) override { add("console " + std::string(title), text); }
    void mail(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void fatal(std::string_view text) override { add("fatal", text); }
    void menu(int16_t channel, std::string_view line) override { add("menu " + std::to_string(channel), line); }

    std::vector<std::string> events;

private:
    void add(const std::string& head, std::string_view text) { events.push_back(head + ": " + std::string(text)); }
};

// A test module: records what it sees in each call.
std::vector<std::string> seen;
// The host keeps a pointer to this record, not a copy, so it has to outlive the host, and a change
// to its slots takes effect at once.
ModuleRecord test_record;

// Flags, module, substate and user id, parted by slashes. An operator just logged on reads
// 8/0/0/alice, and an empty session 0/0/0/ with nothing after the last slash.
std::string session_text(const HostSession* s) {
    return std::to_string(s->flags) + "/" + std::to_string(s->module) + "/" + std::to_string(s->substate) + "/" +
           s->user_id;
}

// The output is noted before anything is printed, so the record shows whether the host handed over
// an empty buffer.
int16_t test_logon() {
    seen.push_back("logon ch=" + std::to_string(host_current_channel()) + " out=[" + host_output_pointers()->start +
                   "] " + session_text(host_current_session()));
    host_print("left behind");  // dropped when the call returns
    return 0;
}

// Unlike the logon routine this one sends what it printed, and only that makes it reach the
// recorder as a text event. The words are noted in brackets so that a stray space or an empty word
// would show.
int16_t test_input() {
    std::string words;
    for (int i = 0; i < host_word_count(); ++i) words += std::string("<") + host_words()[i] + ">";
    seen.push_back("input ch=" + std::to_string(host_current_channel()) + " " + words);
    // The cast and the HostChar wrapper give each argument the type its conversion expects; a
    // mismatch would print a marker in place of the text.
    host_print("echo %s %d %c", host_words()[0], static_cast<int16_t>(host_word_count()), HostChar{'!'});
    host_send_output(host_current_channel());
    return 1;
}

int16_t other_input() {
    seen.push_back("other input");
    return 1;
}

void test_hook() { seen.push_back("hook ch=" + std::to_string(host_current_channel())); }

// Notes the channel, session and output that a timer routine sees, which should be none, an empty
// one and nothing.
void test_timer() {
    seen.push_back("timer ch=" + std::to_string(host_current_channel()) + " " + session_text(host_current_session()) +
                   " out=[" + host_output_pointers()->start + "]");
}

void test_shutdown() { seen.push_back("shutdown"); }

// The clock and recorder are declared before the host, which uses both, so they are built before
// it and destroyed after it.
class HostTest : public testing::Test {
protected:
    // The list of seen calls and the test record are globals shared by all tests, so both are
    // reset here; one test replaces the record's input slot, and that would otherwise carry over.
    HostTest() : host(config(), recorder, clock) {
        seen.clear();
        // Registration order sets the module numbers: the teleconference must come first to be 1,
        // which leaves 2 for the test module.
        host.register_teleconference();
        test_record = ModuleRecord{};
        std::strcpy(test_record.name, "Test Module");
        test_record.logon = test_logon;
        test_record.input = test_input;
        test_record.status = host_default_routine;
        test_record.shutdown = test_shutdown;
        module = host_register_module(&test_record);
    }

    static HostConfig config() {
        HostConfig c;
        c.channels = 4;
        c.apps = {"GALTELE", "OTHER"};
        return c;
    }

    FakeClock clock;
    Recorder recorder;
    Host host;
    int16_t module = -1;
};

// The count is 3 because number 0 is taken before the fixture registers anything. Names are
// matched without regard to case, and an unknown name gives a negative number.
TEST_F(HostTest, ModuleNumbersAndLookUp) {
    EXPECT_EQ(module, 2);
    EXPECT_EQ(host_module_count(), 3);
    EXPECT_EQ(host_find_module("teleconference"), 1);
    EXPECT_EQ(host_find_module("TEST MODULE"), 2);
    EXPECT_LT(host_find_module("nothing"), 0);
    EXPECT_EQ(host_module_table()[2], &test_record);
}

// Stale text is put in the buffer first to prove that it is cleared before the logon slot runs.
// The slot's own unsent text is dropped afterwards, and the current channel goes back to -1.
TEST_F(HostTest, LogonCallsHooksThenSlotOneWithEmptyOutput) {
    host_add_channel_hook(test_hook);
    host.output().append("stale");
    host.logon(3, "alice", {HOST_FLAG_OPERATOR, true, false});
    EXPECT_EQ(seen, (std::vector<std::string>{"hook ch=3", "logon ch=3 out=[] 8/0/0/alice"}));
    EXPECT_EQ(host.output().text(), "");  // the text left behind was dropped
    EXPECT_EQ(host_current_channel(), -1);
}

// A session starts in module 0, so its first line goes to the menu and the test module sees
// nothing. Once placed in the module, the next line arrives as two words with the spaces around
// them gone, and the echo reports that count of 2.
TEST_F(HostTest, TypedLineReachesTheSessionsModuleSplit) {
    host.logon(1, "bob", {});
    seen.clear();
    host.type(1, "hello");
    EXPECT_EQ(recorder.events.back(), "menu 1: hello");
    EXPECT_TRUE(seen.empty());
    host.place(1, module, -2);
    host.type(1, "  /bid   150 ");
    EXPECT_EQ(seen, (std::vector<std::string>{"input ch=1 </bid><150>"}));
    EXPECT_EQ(recorder.events.back(), "text 1: echo /bid 2 !");
}

// The slot is replaced after the session is already in the module, so a host that had kept the old
// routine would record an input call instead.
TEST_F(HostTest, SlotsAreReadAfreshAtEveryCall) {
    host.logon(0, "carol", {});
    host.place(0, module, 0);
    host_module_table()[module]->input = other_input;
    seen.clear();
    host.type(0, "x");
    EXPECT_EQ(seen, (std::vector<std::string>{"other input"}));
}

// Only the spaces at the ends go; the double space between a and b survives, which splitting into
// words and joining with single spaces would lose.
TEST_F(HostTest, TeleconferenceGetsTheRejoinedLine) {
    host.logon(2, "dave", {});
    host.place(2, TELECONFERENCE_MODULE, 0);
    host.type(2, " a  b c ");
    EXPECT_EQ(recorder.events.back(), "chat 2 [a  b c]: a  b c");
}

// The timer set second is due first. At time 4 only the one due at 2 has run, and the next due
// time is given as the clock's value 5, not as the 1 second left. Channel 0 is made current
// beforehand to show that a timer does not inherit it. Stopping calls the shutdown slot and
// discards the remaining timer.
TEST_F(HostTest, TimersRunInOrderWithNoCurrentChannel) {
    host.logon(0, "erin", {});
    host_set_current_channel(0);
    host_call_after(5, test_timer);
    host_call_after(2, test_timer);
    EXPECT_EQ(host.pending_timers(), 2u);
    seen.clear();
    clock.now_ = 4;
    host.run_due_timers();
    EXPECT_EQ(seen, (std::vector<std::string>{"timer ch=-1 0/0/0/ out=[]"}));
    EXPECT_EQ(host.next_timer_due(), 5);
    host.stop();
    EXPECT_EQ(seen.back(), "shutdown");
    EXPECT_EQ(host.pending_timers(), 0u);
}

// With four channels, -1, 4 and 500 lie outside the range, while 2 is valid but has nobody on it.
// All give a usable pointer to a zeroed session, so a module need not test for null.
TEST_F(HostTest, SessionsOutsideTheRangeOrAbsentReadZero) {
    for (const int16_t channel : {int16_t{-1}, int16_t{2}, int16_t{4}, int16_t{500}}) {
        HostSession* s = host_session(channel);
        EXPECT_EQ(session_text(s), "0/0/0/");
        s->flags = 77;  // a careless write does not stick
        EXPECT_EQ(host_session(channel)->flags, 0u);
        EXPECT_STREQ(host_user_id(channel), "");
    }
}

// The access check takes its session from the current channel, hence the switch between the two
// calls, while the client check is given its channel. Channel 2 has no session and accepts
// nothing.
TEST_F(HostTest, AccessAndClientAcceptsFollowTheSession) {
    host.logon(0, "fran", {HOST_FLAG_CLIENT, false, true});
    host.logon(1, "gus", {});
    host_set_current_channel(0);
    EXPECT_EQ(host_access_check(3), 0);
    host_set_current_channel(1);
    EXPECT_EQ(host_access_check(3), 1);
    EXPECT_EQ(host_client_accepts(0, 3), 0);
    EXPECT_EQ(host_client_accepts(1, 3), 1);
    EXPECT_EQ(host_client_accepts(2, 3), 0);
}

// The entries lie end to end in one block of bytes, CLIENT_APP_ENTRY_SIZE apart, with the name at
// the start of each. The message is sent to entry 1, so it has to come out under OTHER and not
// under the first name.
TEST_F(HostTest, EachAppEntryHasItsOwnHandler) {
    host.logon(1, "hal", {HOST_FLAG_CLIENT, true, false});
    ASSERT_EQ(host_client_app_count(), 2);
    const unsigned char* apps = host_client_apps();
    EXPECT_STREQ(reinterpret_cast<const char*>(apps), "GALTELE");
    EXPECT_STREQ(reinterpret_cast<const char*>(apps + CLIENT_APP_ENTRY_SIZE), "OTHER");
    EXPECT_NE(client_app_handler(apps), client_app_handler(apps + CLIENT_APP_ENTRY_SIZE));
    host.client_message(1, 1, "sau:talk", "hi there");
    EXPECT_EQ(recorder.events.back(), "csapp OTHER 1 sau:talk: hi there");
}

// Filled with x, the app name and recipient have no end of their own, so reading must stop at the
// field's limit: 9 characters for the one and 30 for the other. The app recorded is the header's,
// not the GALTELE passed in the call.
TEST_F(HostTest, ClientSendReadsTheHeaderFieldsBounded) {
    host.logon(3, "ivy", {HOST_FLAG_CLIENT, true, false});
    ClientMessageHeader* header = host_client_header();
    std::memset(header, 'x', sizeof *header);  // no terminators at all
    // Seven bytes take in the terminator, so kind is the one field that ends early.
    std::memcpy(header->kind, "nmtalk", 7);
    EXPECT_EQ(host_client_send(3, "GALTELE", 3, header, -1, "hello", 0, 0), 1);
    EXPECT_EQ(recorder.events.back(),
              "client 3 " + std::string(9, 'x') + " nmtalk " + std::string(30, 'x') + ": hello");
}

// A bad conversion leaves a marker in the output and also reports to the console, and the call
// still returns. The output is cleared in between so that the second check sees only the missing
// message's marker.
TEST_F(HostTest, FormattingMismatchShowsAMarker) {
    host_print("%d", "not a number");
    EXPECT_EQ(host.output().text(), "[print: bad conversions]");
    EXPECT_EQ(recorder.events.back().rfind("console wgserver: ", 0), 0u);
    host_clear_output();
    host_format_message(7);
    EXPECT_EQ(host.output().text(), "[message 7: missing]");
}

// The clock is set to 12309 seconds, which is 3 hours, 25 minutes and 9 seconds; the time text
// drops the seconds.
TEST_F(HostTest, DateAndTimeTextsFollowTheClock) {
    clock.now_ = 3 * 3600 + 25 * 60 + 9;
    EXPECT_STREQ(host_date_text(), "2000-01-01");
    EXPECT_STREQ(host_time_text(), "03:25");
}

using HostDeathTest = HostTest;

// The exit happens in a child process, so the test run itself goes on. The empty pattern matches
// whatever is printed, so only the exit code is checked here.
TEST_F(HostDeathTest, FatalPrintsAndExitsThree) {
    EXPECT_EXIT(host_fatal("AUCTION: %s", "gone"), testing::ExitedWithCode(3), "");
}

// A missing file ends with code 2, apart from the 3 of a module's fatal call, and the error output
// must name the file.
TEST_F(HostDeathTest, MissingDescriptionFileExitsTwo) {
    EXPECT_EXIT(host_mdf_module_name("/nonexistent/none.MDF"), testing::ExitedWithCode(2), "none.MDF");
}

void other_timer() { seen.push_back("other timer"); }

// The timers are due at 10, 4 and 20. At time 3 the first cancel takes the one due at 10 and gives
// 7, the second takes the one due at 20 and gives 17. Each call removes a single timer, and the
// other routine's is untouched and still runs.
TEST_F(HostTest, CancellingATimerGivesTheSecondsItHadLeft) {
    host_call_after(10, test_timer);
    host_call_after(4, other_timer);
    host_call_after(20, test_timer);
    clock.now_ = 3;
    EXPECT_EQ(host_cancel_timer(test_timer), 7);  // the earliest of the routine's
    EXPECT_EQ(host_cancel_timer(test_timer), 17);
    EXPECT_EQ(host_cancel_timer(test_timer), -1);  // none left
    seen.clear();
    clock.now_ = 30;
    host.run_due_timers();
    EXPECT_EQ(seen, (std::vector<std::string>{"other timer"}));
}

// Options given by the host's settings: one over the file's entry, one only
// for a file without it; a file without either still serves both.
TEST(GivenOptions, AnswerOverTheFileOrInPlaceOfAMissingEntry) {
    // The answers expected for options 18 and 19, where 1 is yes and 0 is no.
    struct Row {
        const char* file_text;
        int16_t over_file, when_missing;
    };
    // In the first file FIRST says no but the given yes wins, while the given no for SECOND yields
    // to the file's yes. The second file has neither, so both given values are used: 1 and 0.
    const Row rows[] = {
        {"18 FIRST no\n19 SECOND yes\n", 1, 1},
        {"1 OTHER yes\n", 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file_text);
        const wg::test::TempDir temp("given_options_test");
        const std::filesystem::path file = temp / "given_options_test.MCV";
        { std::ofstream(file) << row.file_text; }
        FakeClock clock;
        Recorder recorder;
        HostConfig config;
        config.given_options = {{18, "FIRST", true, true}, {19, "SECOND", false, false}};
        Host host(config, recorder, clock);
        // The stream that wrote the file was a temporary and is closed by now, so the host reads
        // the complete text.
        host_open_messages(file.c_str());
        EXPECT_EQ(host_option_yesno(18), row.over_file);
        EXPECT_EQ(host_option_yesno(19), row.when_missing);
    }
}

}  // namespace
}  // namespace wg
