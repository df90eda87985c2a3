// The outgoing queue: a failed delivery kept on disk, found again by the next
// run and delivered once the Maildir can be written; unfinished files sorted out.
#include "wgserver/mail/mail_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Starts with Bob's mailbox blocked, so each delivery to him fails until a test removes the file
// in the way. Other users' mail is not affected.
class MailQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = temp_.path();
        fs::create_directories(base_ / "mail" / "Bob");
        // A file where Bob's tmp/ belongs: nothing can be delivered to him (as root too).
        std::ofstream(base_ / "mail" / "Bob" / "tmp") << "in the way";
    }

    wg::OutgoingMail mail(const std::string& subject) const {
        wg::OutgoingMail m;
        m.from = "Ann";
        m.to = "Bob";
        m.subject = subject;
        return m;
    }

    wg::test::TempDir temp_{"wg_queue_test"};
    fs::path base_;
};

// Two queue objects on the same directory stand for two runs of the server: the first goes out of
// scope with its mail undelivered, and the second has nothing but the files to go by.
TEST_F(MailQueueTest, QueuedMailOutlivesTheRunAndIsDeliveredLater) {
    {
        wg::MailQueue queue(base_ / "mail-queue", base_ / "mail", "example.org");
        std::string error;
        // Queued is not a full success: error still tells why the direct delivery failed.
        EXPECT_EQ(queue.deliver(mail("first"), "one\n", 946684800, error), wg::Delivery::Queued);
        EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
        // Sent one second later than the first; the checks below expect the mail delivered in that
        // order.
        EXPECT_EQ(queue.deliver(mail("second"), "two\n", 946684801, error), wg::Delivery::Queued);
        EXPECT_EQ(queue.size(), 2u);
        // Bob is still blocked, so the retry delivers nothing, reports one line for each mail and
        // must keep both.
        const wg::DeliveryReport report = queue.retry();
        EXPECT_TRUE(report.delivered.empty());
        ASSERT_EQ(report.lines.size(), 2u);
        EXPECT_EQ(report.lines[0].rfind("queued mail for \"Bob\" still not delivered: ", 0), 0u) << report.lines[0];
    }
    // What a run that broke off while writing would leave behind. load() must remove it and not
    // count it as a third mail.
    std::ofstream(base_ / "mail-queue" / ".part-946684802.x") << "half";

    fs::remove(base_ / "mail" / "Bob" / "tmp");
    wg::MailQueue queue(base_ / "mail-queue", base_ / "mail", "example.org");
    wg::DeliveryReport loaded;
    queue.load(loaded);
    EXPECT_EQ(queue.size(), 2u);
    ASSERT_EQ(loaded.lines.size(), 1u);
    EXPECT_NE(loaded.lines[0].find("an unfinished queue file, removed"), std::string::npos);
    const wg::DeliveryReport report = queue.retry();
    // An ASSERT, because the entries are read by index right after it.
    ASSERT_EQ(report.delivered.size(), 2u);
    EXPECT_EQ(report.delivered[0], std::make_pair(std::string("Bob"), std::string("first")));
    EXPECT_EQ(report.delivered[1].second, "second");
    EXPECT_EQ(queue.size(), 0u);
    // A delivered mail takes its queue file with it, or the next run would send it again.
    EXPECT_TRUE(fs::is_empty(base_ / "mail-queue"));

    const auto mails = wg::list_mail(base_ / "mail", "Bob");
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].subject, "first");
    EXPECT_EQ(mails[0].body, "one\n");
    EXPECT_EQ(mails[1].from, "Ann");
}

// What sorts the files is their mode: a finished one is moved from tmp/ to new/ and can be read as
// mail, an unfinished one is deleted. Each of the two gives one line in the report.
TEST_F(MailQueueTest, UnfinishedMaildirFilesAreDeliveredOrRemoved) {
    const fs::path box = base_ / "mail" / "Cy";
    for (const char* sub : {"tmp", "new", "cur"}) fs::create_directories(box / sub);
    std::ofstream(box / "tmp" / "1.whole") << "Subject: kept\n\nbody\n";
    ::chmod((box / "tmp" / "1.whole").c_str(), wg::FINISHED_MAIL_MODE);
    // Breaks off within a header, as an interrupted write would.
    std::ofstream(box / "tmp" / "2.partial") << "Subj";
    ::chmod((box / "tmp" / "2.partial").c_str(), wg::UNFINISHED_MAIL_MODE);
    const wg::DeliveryReport report = wg::recover_unfinished_mail(base_ / "mail");
    EXPECT_EQ(report.lines.size(), 2u);
    EXPECT_TRUE(fs::is_regular_file(box / "new" / "1.whole"));
    EXPECT_TRUE(fs::is_empty(box / "tmp"));
    EXPECT_EQ(wg::list_mail(base_ / "mail", "Cy").at(0).subject, "kept");
}

TEST_F(MailQueueTest, DeliveredMailIsNeverLeftReadableHalfWay) {
    wg::MailQueue queue(base_ / "mail-queue", base_ / "mail", "example.org");
    std::string error;
    wg::OutgoingMail m = mail("s");
    // Di has no mailbox yet and nothing blocks her, so the delivery has to create the directories
    // itself.
    m.to = "Di";
    ASSERT_EQ(queue.deliver(m, "b", 946684800, error), wg::Delivery::Delivered) << error;
    for (const auto& e : fs::directory_iterator(base_ / "mail" / "Di" / "new")) {
        struct stat st {};
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        // The mask leaves the permission bits alone, without the file type that st_mode also
        // holds.
        EXPECT_EQ(st.st_mode & 0777, wg::FINISHED_MAIL_MODE);
    }
    EXPECT_TRUE(fs::is_empty(base_ / "mail" / "Di" / "tmp"));
    // Mail delivered at once does not touch the queue, so not even its directory is made.
    EXPECT_FALSE(fs::exists(base_ / "mail-queue"));
}

}  // namespace
