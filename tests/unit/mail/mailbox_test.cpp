// The mailbox: written, listed, read, marked read, deleted and replied to,
// checked with Python's mailbox module where a mail reader must agree.
#include "wgserver/mail/mailbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The texts are copied without a length check, so callers must pass values that fit the fields.
// The 13 bytes of the subject come without a NUL; the zero fill supplies it.
MailHeader award_header(std::string_view winner, std::string_view contact) {
    MailHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.winner_address, winner.data(), winner.size());
    std::memcpy(h.contact_address, contact.data(), contact.size());
    std::memcpy(h.subject, "Auction Award", 13);
    return h;
}

class MailboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = temp_.path();
        // The root is only named here, not created, so the first delivery has to make it.
        root_ = base_ / "mail";
    }

    wg::Mailbox mailbox() const {
        // The lookup ignores case and answers with the registered spelling, so "bob" becomes
        // "Bob"; nullopt means there is no such user. The id is copied to a std::string because
        // strcasecmp needs a terminating NUL, which a string_view does not promise. The return
        // type is spelled out since the two returns differ in type.
        return wg::Mailbox(root_, "bbs.example.org", [](std::string_view id) -> std::optional<std::string> {
            for (const char* user : {"Ann", "Bob", "Sysop"})
                if (strcasecmp(std::string(id).c_str(), user) == 0) return user;
            return std::nullopt;
        });
    }

    std::size_t file_count() const {
        std::size_t n = 0;
        std::error_code ec;
        // Using the error_code forms, a directory that cannot be read ends the count instead of
        // throwing.
        for (fs::recursive_directory_iterator it(base_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) ++n;
        return n;
    }

    // Python's mailbox on a user's Maildir: one line a message.
    std::string python(const std::string& folder) const {
        // The script is a regular file below base_ and so adds to file_count(); tests that compare
        // counts must not run Python in between.
        const std::string script = (base_ / "read.py").string();
        std::ofstream(script) << R"(
import mailbox, email.policy, sys
box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
for key in sorted(box.keys()):
    m = box.get_message(key)
    msg = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
    print(repr(m.get_subdir()), repr(m.get_flags()), repr(msg["From"].addresses[0].addr_spec),
          repr(msg["To"].addresses[0].addr_spec), repr(str(msg["Subject"])),
          repr(msg.get("X-Gavelry-Reference")), repr(msg.get("In-Reply-To")), repr(msg.get_content()),
          len(msg.keys()), [type(d).__name__ for d in msg.defects])
)";
        std::string out;
        FILE* p = ::popen(("/usr/bin/python3 " + script + " '" + (root_ / folder).string() + "' 2>&1").c_str(), "r");
        if (!p) return "popen failed";
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
        return out;
    }

    wg::test::TempDir temp_{"wg_mailbox_test"};
    fs::path base_, root_;
};

TEST_F(MailboxTest, WrittenMailIsListedReadMarkedReadAndDeleted) {
    const wg::Mailbox box = mailbox();
    std::string error;
    auto sent = box.write("Ann", "bob", "About the desk", "Hello Bob,\nis it still there?\n", 946684800, error);
    ASSERT_TRUE(sent) << error;
    EXPECT_EQ(sent->recipient, "Bob");
    EXPECT_FALSE(sent->queued);

    auto list = box.list("Bob");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].sender, "Ann");
    EXPECT_EQ(list[0].subject, "About the desk");
    EXPECT_FALSE(list[0].seen);
    EXPECT_FALSE(list[0].date.empty());
    // The whole output is compared, so this also proves that there is exactly one message. The two
    // None are the absent reference and In-Reply-To, and 8 is the number of headers.
    EXPECT_EQ(python("Bob"),
              "'new' '' 'Ann@bbs.example.org' 'Bob@bbs.example.org' 'About the desk' None None "
              "'Hello Bob,\\nis it still there?\\n' 8 []\n");

    // The id is the file name without its flag suffix, so it stays valid when the mail moves from
    // new/ to cur/.
    const std::string id = list[0].id;
    auto message = box.read("Bob", id);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->body, "Hello Bob,\nis it still there?\n");
    ASSERT_TRUE(box.mark_read("Bob", id, error)) << error;
    ASSERT_TRUE(box.mark_read("Bob", id, error)) << error;  // twice is once
    list = box.list("Bob");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].seen);
    EXPECT_EQ(list[0].id, id);
    EXPECT_TRUE(fs::is_regular_file(root_ / "Bob" / "cur" / (id + ":2,S")));
    // The first 9 characters are just the directory and the flags.
    EXPECT_EQ(python("Bob").substr(0, 9), "'cur' 'S'");

    // Removal is given the same id, although the file now lies in cur/ with a suffix.
    ASSERT_TRUE(box.remove("Bob", id, error)) << error;
    EXPECT_TRUE(box.list("Bob").empty());
    EXPECT_FALSE(box.remove("Bob", id, error));
    EXPECT_EQ(error, "no such mail");
}

TEST_F(MailboxTest, ReadFlagKeepsAMailReadersOtherFlags) {
    const wg::Mailbox box = mailbox();
    std::string error;
    ASSERT_TRUE(box.write("Ann", "Bob", "s", "b", 946684800, error));
    const std::string id = box.list("Bob")[0].id;
    // Plays a mail reader that moved the mail and set two flags but not S, so it still counts as
    // unseen.
    fs::rename(root_ / "Bob" / "new" / id, root_ / "Bob" / "cur" / (id + ":2,RF"));
    EXPECT_FALSE(box.list("Bob")[0].seen);
    ASSERT_TRUE(box.mark_read("Bob", id, error)) << error;
    // S is added to the flags already there, and the result is in ASCII order as Maildir asks: RF
    // becomes FRS.
    EXPECT_TRUE(fs::is_regular_file(root_ / "Bob" / "cur" / (id + ":2,FRS")));
}

TEST_F(MailboxTest, RefusalsWriteNothing) {
    const wg::Mailbox box = mailbox();
    struct Row {
        std::string to, subject, body, error;
    };
    // The two length rows are one over their limits: 201 characters against 200, and 65537 bytes
    // against 65536. "../Bob" fails as an unknown user, before any path is made of it.
    const std::vector<Row> table = {
        {"Nobody", "s", "b", "there is no user \"Nobody\""},
        {"", "s", "b", "no recipient given"},
        {"../Bob", "s", "b", "there is no user \"../Bob\""},
        {"Bob", std::string(201, 's'), "b", "the subject is longer than 200 characters"},
        {"Bob", "s", std::string(64 * 1024 + 1, 'b'), "the text is longer than 64 KiB"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.to);
        std::string error;
        EXPECT_FALSE(box.write("Ann", row.to, row.subject, row.body, 946684800, error));
        EXPECT_EQ(error, row.error);
    }
    EXPECT_EQ(file_count(), 0u);
    std::string error;
    // None of these is a bare mail id: they are empty, lead to other directories or, like the last
    // one, carry a flag suffix. All three calls must turn them down.
    for (const char* id : {"", ".", "..", "../../x", "a/b", "x:2,S"}) {
        EXPECT_FALSE(box.read("Bob", id));
        EXPECT_FALSE(box.mark_read("Bob", id, error));
        EXPECT_FALSE(box.remove("Bob", id, error));
    }
}

TEST_F(MailboxTest, ControlBytesAreCleanedAndHeadersNeverSplit) {
    const wg::Mailbox box = mailbox();
    std::string error;
    const std::string subject = "Hi\r\nBcc: victim@example.com\x1b[2J\t!";
    // The literal is split after \x9B because the digits that follow would be read as part of the
    // escape. \xC2\x9B is one control character in UTF-8 and has to go as a whole.
    const std::string body =
        "line one\r\n\x1b]0;title\x07line two\rthree \xC2\x9B"
        "31m\x7F\n";
    ASSERT_TRUE(box.write("Ann", "Bob", subject, body, 946684800, error)) << error;
    auto list = box.list("Bob");
    ASSERT_EQ(list.size(), 1u);
    // The \r\n becomes one blank and so does the tab. The escape byte is dropped, but the
    // printable "[2J" behind it stays.
    EXPECT_EQ(list[0].subject, "Hi Bcc: victim@example.com[2J !");
    EXPECT_EQ(box.read("Bob", list[0].id)->body, "line one\n]0;titleline two\nthree 31m\n");
    EXPECT_EQ(python("Bob"),
              "'new' '' 'Ann@bbs.example.org' 'Bob@bbs.example.org' "
              "'Hi Bcc: victim@example.com[2J !' None None "
              "'line one\\n]0;titleline two\\nthree 31m\\n' 8 []\n");
    // An empty subject is named as such.
    ASSERT_TRUE(box.write("Ann", "Bob", " \x01 ", "b", 946684801, error));
    EXPECT_EQ(box.list("Bob")[1].subject, "(no subject)");
}

TEST_F(MailboxTest, ReplyToAnAwardGoesToTheContactWithTheReference) {
    // The award's header struct is given no reference, so the lot has to be found in the text,
    // which uses \r as its line end.
    const std::string award =
        "Congratulations! Lot 101 has been sold:\r\r    Oak desk\r\r"
        "Please quote this reference in your replies: Lot 101\r";
    ASSERT_EQ(wg::deliver_mail(root_, award_header("Bob", "Sysop"), award, 946684800, "bbs.example.org"), "");
    const wg::Mailbox box = mailbox();
    auto list = box.list("Bob");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].sender, "Sysop");
    EXPECT_EQ(list[0].reference, "Lot 101");

    std::string error;
    auto sent = box.reply("Bob", list[0].id, "When can I collect it?\n", 946684900, error);
    ASSERT_TRUE(sent) << error;
    EXPECT_EQ(sent->recipient, "Sysop");
    auto inbox = box.list("Sysop");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].sender, "Bob");
    // A reply puts "Re: " in front and adds the reference in brackets.
    EXPECT_EQ(inbox[0].subject, "Re: Auction Award (Lot 101)");
    EXPECT_EQ(inbox[0].reference, "Lot 101");
    const std::string out = python("Sysop");
    EXPECT_NE(out.find("'Bob@bbs.example.org' 'Sysop@bbs.example.org' 'Re: Auction Award (Lot 101)' 'Lot 101' '<"),
              std::string::npos)
        << out;
    // 11 headers are three more than a plain mail's 8; the reference and In-Reply-To are two of
    // them.
    EXPECT_NE(out.find("'When can I collect it?\\n' 11 []"), std::string::npos) << out;

    // And back: "Re:" is not doubled, the reference not repeated.
    sent = box.reply("Sysop", inbox[0].id, "Friday.", 946685000, error);
    ASSERT_TRUE(sent) << error;
    EXPECT_EQ(sent->recipient, "Bob");
    list = box.list("Bob");
    // The award is still there, and the answer comes second because the list runs from old to new.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].subject, "Re: Auction Award (Lot 101)");
    EXPECT_EQ(list[1].reference, "Lot 101");
}

TEST_F(MailboxTest, ReplyToSomeoneWhoIsNoUserIsRefused) {
    // deliver_mail takes any contact, while Mailbox answers known users only. That is how a mail
    // can arrive whose sender cannot be written to.
    ASSERT_EQ(wg::deliver_mail(root_, award_header("Bob", "sales@example.com"), "Lot 7", 946684800, "h"), "");
    const wg::Mailbox box = mailbox();
    std::string error;
    // Counted after the delivery, so the comparison below shows that the refused reply left no
    // file behind.
    const std::size_t before = file_count();
    EXPECT_FALSE(box.reply("Bob", box.list("Bob")[0].id, "hi", 946684900, error));
    EXPECT_EQ(error, "the sender \"sales@example.com\" is not a user here; a reply cannot reach them");
    EXPECT_EQ(file_count(), before);
}

TEST(AwardReference, IsTheLastLotNumber) {
    // "Lot" must be a word of its own with a number after it, which may be negative; "Pilot 5" and
    // "Lot x" give nothing. The last match wins because the award text quotes its reference at the
    // end, after a description that could mention a lot itself.
    const std::map<std::string, std::string> table = {
        {"Lot 12 sold. Quote: Lot 12\r", "Lot 12"},
        {"Lot -3", "Lot -3"},
        {"no lot here", ""},
        {"Lot x", ""},
        {"Pilot 5", ""},
        {"Lot 1 and then Lot 2", "Lot 2"},
    };
    for (const auto& [body, reference] : table) EXPECT_EQ(wg::award_reference(body), reference) << body;
}

}  // namespace
