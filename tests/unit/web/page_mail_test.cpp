// The page's mailbox: requests answered from a real Maildir, each the user's own.
#include "wgserver/web/page_mail.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using wg::web::MailRequest;

// Sends mail requests through answer_mail against a real Maildir tree in a temporary directory,
// and checks both the JSON that comes back and, after a read, the files on disk. Each ask() builds
// a new Mailbox over the same root_, so what one request changed reaches the next through the
// directory and not through a live object. The long test is one chain: the id listed for Bob feeds
// his read and then his delete, so its steps cannot be reordered.
class PageMailTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = temp_.path() / "mail"; }

    wg::Mailbox mailbox() const {
        return wg::Mailbox(root_, "bbs.example.org", [](std::string_view id) -> std::optional<std::string> {
            // Ids match in any letter case but come back in the spelling listed here, which is why
            // mail written to "bob" is reported as sent to "Bob" and found under root_/Bob. Any
            // other id is nullopt, an unknown user.
            for (const char* user : {"Ann", "Bob"})
                if (strcasecmp(std::string(id).c_str(), user) == 0) return user;
            return std::nullopt;
        });
    }

    std::vector<json> ask(std::string_view user, MailRequest request) {
        std::vector<json> out;
        // json::parse throws on malformed text, so an answer that is not JSON fails the test here.
        for (const std::string& m : wg::web::answer_mail(mailbox(), user, request, 1800000000))
            out.push_back(json::parse(m));
        return out;
    }

    wg::test::TempDir temp_{"wg_page_mail_test"};
    fs::path root_;
};

MailRequest request(MailRequest::Action action, std::string id = {}) {
    MailRequest r;
    r.action = action;
    r.id = std::move(id);
    return r;
}

TEST_F(PageMailTest, WrittenListedReadOnceAndForEveryReaderThenDeleted) {
    MailRequest write = request(MailRequest::Action::Write);
    write.to = "bob";
    write.subject = "Lamp";
    write.text = "Is it still for sale?";
    std::vector<json> sent = ask("Ann", write);
    // An ASSERT, since the lines below index sent[1].
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], json::parse(R"({"type":"mail_sent","to":"Bob","queued":false})"));
    EXPECT_EQ(sent[1]["type"], "mail_list");
    EXPECT_EQ(sent[1]["mail"].size(), 0u);  // the writer's own list

    std::vector<json> list = ask("Bob", request(MailRequest::Action::List));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["unread"], 1);
    ASSERT_EQ(list[0]["mail"].size(), 1u);
    const json entry = list[0]["mail"][0];
    EXPECT_EQ(entry["from"], "Ann");
    EXPECT_EQ(entry["subject"], "Lamp");
    EXPECT_EQ(entry["seen"], false);

    // Nobody reads another user's mail by its id.
    std::vector<json> stranger = ask("Ann", request(MailRequest::Action::Read, entry["id"]));
    EXPECT_EQ(stranger[0]["type"], "mail_error");

    std::vector<json> read = ask("Bob", request(MailRequest::Action::Read, entry["id"]));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]["type"], "mail");
    EXPECT_EQ(read[0]["body"], "Is it still for sale?\n");
    // The answer to the read already counts it as seen, though the listing before it said false.
    EXPECT_EQ(read[0]["seen"], true);
    EXPECT_EQ(read[0]["reply_subject"], "Re: Lamp");
    EXPECT_EQ(read[1]["unread"], 0);
    // Read means cur/ with the S flag, as any Maildir reader takes it.
    std::vector<fs::path> cur;
    for (const auto& file : fs::directory_iterator(root_ / "Bob" / "cur")) cur.push_back(file.path());
    ASSERT_EQ(cur.size(), 1u);
    EXPECT_TRUE(cur[0].filename().string().ends_with(":2,S")) << cur[0];

    std::vector<json> deleted = ask("Bob", request(MailRequest::Action::Delete, entry["id"]));
    EXPECT_EQ(deleted[0]["type"], "mail_deleted");
    EXPECT_EQ(deleted[1]["mail"].size(), 0u);
    // The same id a second time is an error, not a silent success.
    EXPECT_EQ(ask("Bob", request(MailRequest::Action::Delete, entry["id"]))[0]["type"], "mail_error");
}

TEST_F(PageMailTest, RefusalsSayWhy) {
    MailRequest write = request(MailRequest::Action::Write);
    write.to = "Nobody";
    write.text = "Hello?";
    std::vector<json> answer = ask("Ann", write);
    EXPECT_EQ(answer[0], json::parse(R"({"type":"mail_error","text":"Not sent: there is no user \"Nobody\"."})"));
    // An id shaped like a path gets the same mail_error as an id the user does not have.
    EXPECT_EQ(ask("Ann", request(MailRequest::Action::Read, "../../etc"))[0]["type"], "mail_error");
}

}  // namespace
