// Maildir store: folder names, delivery, reading back (ourselves and with
// Python's standard mailbox and email modules).
#include "wgserver/mail/mail_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each field is a fixed-size byte array. Zeroing the struct first ends shorter texts, and the min
// cuts longer ones without a word. A text that fills its field exactly therefore has no NUL behind
// it.
MailHeader make_header(std::string_view winner, std::string_view contact, std::string_view subject) {
    MailHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.winner_address, winner.data(), std::min(winner.size(), sizeof h.winner_address));
    std::memcpy(h.contact_address, contact.data(), std::min(contact.size(), sizeof h.contact_address));
    std::memcpy(h.subject, subject.data(), std::min(subject.size(), sizeof h.subject));
    return h;
}

// Binary mode keeps any \r in the result, which the line end checks depend on. A file that cannot
// be opened gives an empty string, so the tests assert that the mail exists before reading it.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MailStore : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = temp_.path();
        // The root lies one level below the temporary directory, so a file that climbed out of it
        // by one ".." would still be found by all_files().
        root_ = base_ / "mail";
        fs::create_directories(root_);
    }

    // Every file below the base directory, relative to it.
    std::vector<std::string> all_files() const {
        // The iterator's order is unspecified; callers either expect a single file or check each
        // one by itself.
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(base_))
            if (e.is_regular_file()) files.push_back(fs::relative(e.path(), base_).string());
        return files;
    }

    // Runs Python on the Maildir of `folder` and gives what it printed.
    std::string python(const std::string& folder) const {
        const std::string script = base_.string() + "/read.py";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the script before Python starts. The script lands in base_, so all_files() would list it
        // too: call all_files() before python().
        std::ofstream(script) << R"(
import mailbox, email.policy, sys
box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
for key in sorted(box.keys()):
    msg = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
    print("keys", sorted(k.lower() for k in msg.keys()))
    print("from", repr(str(msg["From"])), repr(msg["From"].addresses[0].addr_spec))
    print("to", repr(str(msg["To"])), repr(msg["To"].addresses[0].display_name))
    print("subject", repr(str(msg["Subject"])))
    print("date", msg["Date"].datetime.isoformat())
    print("body", repr(msg.get_content()))
    print("defects", [type(d).__name__ for m in msg.walk() for d in m.defects]
          + [type(d).__name__ for h in msg.keys() for d in msg[h].defects])
)";
        // With stderr joined to stdout, a Python traceback ends up in the returned text and is
        // printed by the failing expectation.
        const std::string command = "/usr/bin/python3 " + script + " '" + (root_ / folder).string() + "' 2>&1";
        std::string out;
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return "popen failed";
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
        return out;
    }

    wg::test::TempDir temp_{"wg_mail_test"};
    fs::path base_, root_;
};

TEST(MailFolderName, StaysInsideTheRoot) {
    struct Row {
        std::string recipient, folder;
    };
    // Letters, digits, '-', '_' and dots after the first byte stay; the other bytes shown become
    // '%' and two uppercase hex digits. "../x" gives "%2E.%2Fx": only the leading dot is encoded,
    // then the slash. Encoding '%' itself keeps "%2F" ("%252F") apart from a real slash. An empty
    // name gets a folder of its own, as it would otherwise mean the root. The explicit length of 3
    // carries the NUL into the string.
    const std::vector<Row> table = {
        {"Ann", "Ann"},         {"ann.b-c_d", "ann.b-c_d"},   {"", "%00"},      {".", "%2E"},
        {"..", "%2E."},         {"../x", "%2E.%2Fx"},         {"a/b", "a%2Fb"}, {".hidden", "%2Ehidden"},
        {"a b", "a%20b"},       {"100%", "100%25"},           {"%2F", "%252F"}, {std::string("a\0b", 3), "a%00b"},
        {"a\r\nb", "a%0D%0Ab"}, {"caf\xC3\xA9", "caf%C3%A9"}, {"~x", "%7Ex"},   {"a\\b:c", "a%5Cb%3Ac"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.recipient);
        EXPECT_EQ(wg::mailbox_folder_name(row.recipient), row.folder);
    }
}

TEST(MailFolderName, LongNamesAreCutAndKeptApart) {
    // Encoded, these 255 bytes would take 765 characters, so the name has to be cut. The two names
    // differ in their last byte only, far beyond the first 240 characters, so cutting alone would
    // make them equal.
    const std::string a(255, '\xff');
    std::string b = a;
    b.back() = '\xfe';
    const std::string fa = wg::mailbox_folder_name(a), fb = wg::mailbox_folder_name(b);
    EXPECT_LE(fa.size(), 240u);
    EXPECT_NE(fa, fb);
    // A '~' in the recipient is encoded as %7E, so a bare one can only come from the cutting and
    // no uncut name can look like a cut one.
    EXPECT_NE(fa.find('~'), std::string::npos);
    EXPECT_EQ(fa.find('/'), std::string::npos);
    // The limit is inclusive: exactly 240 plain characters pass unchanged.
    EXPECT_EQ(wg::mailbox_folder_name(std::string(240, 'x')), std::string(240, 'x'));
}

TEST_F(MailStore, DeliveredMailReadsBackWithPython) {
    const MailHeader h = make_header("Ann", "sales@example.com", "Auction Award");
    // Mixes bare \r with \r\n; both have to be stored as a single \n.
    const std::string body = "You won item 3, a lamp,\rfor 120.\r\nThanks.\r";
    // deliver_mail returns an error text, so an empty string means success.
    ASSERT_EQ(wg::deliver_mail(root_, h, body, 946684800, "bbs.example.org"), "");

    const auto files = all_files();
    ASSERT_EQ(files.size(), 1u);
    // rfind with position 0 is a prefix test. The file name starts with the delivery time in
    // seconds.
    EXPECT_EQ(files[0].rfind("mail/Ann/new/946684800.", 0), 0u) << files[0];
    EXPECT_TRUE(fs::is_directory(root_ / "Ann" / "cur"));
    EXPECT_TRUE(fs::is_directory(root_ / "Ann" / "tmp"));
    // Maildir delivery writes in tmp/ and then moves the finished file to new/, so nothing may
    // remain here.
    EXPECT_TRUE(fs::is_empty(root_ / "Ann" / "tmp"));
    const std::string raw = read_file(base_ / files[0]);
    EXPECT_EQ(raw.find('\r'), std::string::npos);

    const std::string out = python("Ann");
    // The list is sorted and complete: one header more or less fails the test.
    EXPECT_NE(out.find("keys ['content-transfer-encoding', 'content-type', 'date', 'from', 'message-id', "
                       "'mime-version', 'subject', 'to']"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("from 'sales@example.com' 'sales@example.com'"), std::string::npos) << out;
    // A recipient that is no full address gets the host name appended, while the contact above,
    // which has a domain, is used as it is.
    EXPECT_NE(out.find("to 'Ann <Ann@bbs.example.org>' 'Ann'"), std::string::npos) << out;
    EXPECT_NE(out.find("subject 'Auction Award'"), std::string::npos) << out;
    EXPECT_NE(out.find("body 'You won item 3, a lamp,\\nfor 120.\\nThanks.\\n'"), std::string::npos) << out;
    EXPECT_NE(out.find("defects []"), std::string::npos) << out;

    const auto mails = wg::list_mail(root_, "Ann");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, "Ann");
    EXPECT_EQ(mails[0].from, "sales@example.com");
    EXPECT_EQ(mails[0].subject, "Auction Award");
    EXPECT_EQ(mails[0].body, "You won item 3, a lamp,\nfor 120.\nThanks.\n");
    EXPECT_FALSE(mails[0].date.empty());
    EXPECT_EQ(mails[0].file, base_ / files[0]);
}

// The zone is pinned to UTC, and tzset() makes the C library take it up, so the expected "+0000"
// does not depend on the machine.
TEST_F(MailStore, DateIsTheMailsOwnTime) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const MailHeader h = make_header("Ann", "x", "s");
    // The base value is midnight; 3 * 3600 + 61 seconds later is 03:01:01. A time this far back
    // also shows that the date comes from the argument and not from the clock.
    ASSERT_EQ(wg::deliver_mail(root_, h, "b", 946684800 + 3 * 3600 + 61, "h"), "");
    const auto mails = wg::list_mail(root_, "Ann");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].date, "Sat, 01 Jan 2000 03:01:01 +0000");
    EXPECT_NE(python("Ann").find("date 2000-01-01T03:01:01+00:00"), std::string::npos);
}

TEST_F(MailStore, LineBreaksInFieldsStartNoHeader) {
    // Each field tries another break: \r\n, a lone \n, and a double \n that would end the headers
    // early.
    const MailHeader h = make_header("Ann\r\nBcc: victim@example.com", "x@y.org\nBcc: other@example.com",
                                     "Award\r\nX-Injected: 1\n\nbody?");
    ASSERT_EQ(wg::deliver_mail(root_, h, "text", 946684800, "h"), "");
    const std::string folder = wg::mailbox_folder_name("Ann\r\nBcc: victim@example.com");
    const auto mails = wg::list_mail(root_, "Ann\r\nBcc: victim@example.com");
    ASSERT_EQ(mails.size(), 1u);
    const std::string raw = read_file(mails[0].file);
    // The words themselves may stay in the file; they must just not start a line.
    for (const char* bad : {"\nBcc", "\nX-Injected", "\n\nbody?"}) EXPECT_EQ(raw.find(bad), std::string::npos) << raw;
    // Each break byte turns into one blank, hence two blanks for \r\n and two for \n\n.
    EXPECT_EQ(mails[0].subject, "Award  X-Injected: 1  body?");
    // A body without a final line end is given one.
    EXPECT_EQ(mails[0].body, "text\n");
    const std::string out = python(folder);
    EXPECT_NE(out.find("keys ['content-transfer-encoding', 'content-type', 'date', 'from', 'message-id', "
                       "'mime-version', 'subject', 'to']"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("body 'text\\n'"), std::string::npos) << out;
    EXPECT_NE(out.find("defects []"), std::string::npos) << out;
}

TEST_F(MailStore, RecipientNeverLeadsOutsideTheRoot) {
    // "/etc" matters because joining an absolute path to root_ would replace root_ altogether.
    for (const char* recipient : {"../x", "a/b", ".hidden", "..", ".", "/etc", "../../y"}) {
        SCOPED_TRACE(recipient);
        const MailHeader h = make_header(recipient, "x", "s");
        ASSERT_EQ(wg::deliver_mail(root_, h, "b", 946684800, "h"), "");
        const auto mails = wg::list_mail(root_, recipient);
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].to, recipient);
        // Three steps up from ROOT/FOLDER/new/NAME is the root; a slash kept from the recipient
        // would add a level.
        EXPECT_EQ(mails[0].file.parent_path().parent_path().parent_path(), root_);
    }
    for (const std::string& file : all_files()) {
        EXPECT_EQ(file.rfind("mail/", 0), 0u) << file;
        EXPECT_EQ(std::count(file.begin(), file.end(), '/'), 3) << file;  // mail/FOLDER/new/NAME
    }
    for (const auto& e : fs::directory_iterator(root_)) EXPECT_NE(e.path().filename().string()[0], '.');
}

TEST_F(MailStore, FieldsAreReadWithinTheirSize) {
    // No NUL in the fields: each is read to its end and not a byte further.
    MailHeader h;
    // Every byte is set before the fields get letters of their own, so reading past a field's end
    // would show up as a foreign letter in the result.
    std::memset(&h, 'a', sizeof h);
    std::memset(h.subject, 's', sizeof h.subject);
    std::memset(h.winner_address, 'w', sizeof h.winner_address);
    std::memset(h.contact_address, 'c', sizeof h.contact_address);
    ASSERT_EQ(wg::deliver_mail(root_, h, "b", 946684800, "h"), "");
    // 256 bytes are more than a folder name may hold, so delivery and listing must both arrive at
    // the same shortened name. The full name still comes back from the message itself.
    const auto mails = wg::list_mail(root_, std::string(256, 'w'));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::string(256, 'w'));
    EXPECT_EQ(mails[0].from, std::string(256, 'c'));
    EXPECT_EQ(mails[0].subject, std::string(51, 's'));
}

TEST_F(MailStore, NonAsciiAndOddTextsReachAReaderIntact) {
    const std::string name = "J\xC3\xBCrgen \"the\" \\ <bidder>";
    // The tail resembles the start of a MIME encoded word and must come back as plain text.
    const std::string subject = "Zuschlag: Lampe f\xC3\xBCr 120 \xE2\x82\xAC =?x?=";
    // The literal is split before the 'e' because that is a hex digit and would be taken into the
    // \x9F escape. The run of 1500 characters exceeds the mail line limit, so it cannot be stored
    // as one raw line.
    const std::string body =
        "Gr\xC3\xBC\xC3\x9F"
        "e\r" +
        std::string(1500, 'x') + "\rEnde\r";
    const MailHeader h = make_header(name, "", subject);
    ASSERT_EQ(wg::deliver_mail(root_, h, body, 946684800, "h/../weird host:1"), "");
    const std::string folder = wg::mailbox_folder_name(name);
    const auto mails = wg::list_mail(root_, name);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, name);
    // An empty contact falls back to the server's own sender. In the host name the slashes, the
    // blank and the colon are dropped, and the two dots that then meet become one.
    EXPECT_EQ(mails[0].from, "wgserver@h.weirdhost1");
    EXPECT_EQ(mails[0].subject, subject);
    const std::string expected_body =
        "Gr\xC3\xBC\xC3\x9F"
        "e\n" +
        std::string(1500, 'x') + "\nEnde\n";
    EXPECT_EQ(mails[0].body, expected_body);
    const std::string raw = read_file(mails[0].file);
    std::size_t start = 0, longest = 0;
    // Measures each line without its \n against the 998 characters that the mail format allows.
    for (std::size_t end; (end = raw.find('\n', start)) != std::string::npos; start = end + 1)
        longest = std::max(longest, end - start);
    EXPECT_LE(longest, 998u);

    const std::string out = python(folder);
    // The backslashes pile up in three layers: quoting in the header, Python's repr and this
    // literal. The name's single backslash is two in the header, four in the output and eight
    // here.
    EXPECT_NE(out.find("to '\"J\xC3\xBCrgen \\\\\"the\\\\\" \\\\\\\\ <bidder>\" <"), std::string::npos) << out;
    EXPECT_NE(out.find("subject '" + subject + "'"), std::string::npos) << out;
    EXPECT_NE(out.find("body 'Gr\xC3\xBC\xC3\x9F"
                       "e\\n" +
                       std::string(1500, 'x') + "\\nEnde\\n'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("defects []"), std::string::npos) << out;
}

TEST_F(MailStore, ListIsOldestFirstAcrossNewAndCur) {
    // The times are out of order and one occurs twice, so neither delivery order nor the time
    // alone can identify a mail.
    for (std::time_t when : {946684900, 946684800, 946685000, 946684800}) {
        const std::string subject = "at " + std::to_string(when);
        ASSERT_EQ(wg::deliver_mail(root_, make_header("Bo", "x", subject), "b", when, "h"), "");
    }
    // A reader moves a message to cur/ and marks it seen.
    auto first = wg::list_mail(root_, "Bo");
    ASSERT_EQ(first.size(), 4u);
    // Index 2 is the mail of 946684900, after the two of 946684800.
    const fs::path moved = root_ / "Bo" / "cur" / (first[2].file.filename().string() + ":2,S");
    fs::rename(first[2].file, moved);
    std::ofstream(root_ / "Bo" / "new" / ".dotfile") << "ignored";

    const auto mails = wg::list_mail(root_, "Bo");
    ASSERT_EQ(mails.size(), 4u);
    EXPECT_EQ(mails[0].subject, "at 946684800");
    EXPECT_EQ(mails[1].subject, "at 946684800");
    EXPECT_EQ(mails[2].subject, "at 946684900");
    // The moved mail keeps its place: sorting goes by time across both directories, not one
    // directory after the other.
    EXPECT_EQ(mails[2].file, moved);
    EXPECT_EQ(mails[3].subject, "at 946685000");
    EXPECT_NE(mails[0].file, mails[1].file);
    EXPECT_TRUE(wg::list_mail(root_, "Nobody").empty());
}

TEST_F(MailStore, FailuresAreReported) {
    // Delivery refuses an empty recipient although mailbox_folder_name() would give it a folder.
    EXPECT_EQ(wg::deliver_mail(root_, make_header("", "x", "s"), "b", 0, "h"), "mail without a recipient");
    std::ofstream(base_ / "file") << "not a directory";
    // The root is a regular file here, so no directory can be made below it.
    const std::string error = wg::deliver_mail(base_ / "file", make_header("Ann", "x", "s"), "b", 0, "h");
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST(MailMessage, NoHeaderLinePassesTheLineLimitWhateverTheTexts) {
    const std::vector<std::string> texts = {
        std::string(1000, '"'),                                        // every byte quoted
        std::string(1000, '%'),                                        // every byte %-encoded in the address
        std::string(600, 'a') + "@" + std::string(600, 'b') + ".org",  // an address of its own
        "Name <" + std::string(900, 'x') + "@example.org>",
        std::string(2000, 'S'),
    };
    for (const std::string& text : texts) {
        // The same text goes into all three text fields, so each kind of overlong input is tried
        // in each of them.
        wg::OutgoingMail mail{text, text, text, {}};
        const std::string message = wg::format_message(mail, "body\n", 946684800, "example.org", "1.M1P1Q1");
        // The headers end at the first empty line; the body is left out of the check.
        std::istringstream lines(message.substr(0, message.find("\n\n")));
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 998u) << line.substr(0, 60);
    }
}

}  // namespace
