// Registration: the user id rule, the password rule, the limit per address, and the shared checks.
#include "wgserver/accounts/registration.h"
#include "wgserver/accounts/login_throttle.h"
#include "wgserver/accounts/password_hash.h"

#include "wgserver/accounts/new_account_rules.h"
#include "wgserver/accounts/users_file_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/unit/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks what stands between a visitor and a new account, first rule by rule and then joined up in
// wg::Registration. The id, password and address rules are tried alone, without a store, and the
// address limit gets its times from the test. The last test runs Registration on a real store and
// a shared LoginThrottle, where a refusal can slow an address down and a created account uses up
// its allowance.
TEST(NewUserId, OneRuleForEveryFrontEnd) {
    // Narrower than AccountStore::valid_user_id: 1 to 29 characters, a letter or digit first, then
    // also dot, underscore and hyphen. "new" is refused in any case but only as the whole id, so
    // "new1" and "NEWT" pass.
    struct {
        std::string id;
        bool ok;
    } rows[] = {
        {"a", true},
        {"7", true},
        {"Sysop", true},
        {"ann.lee", true},
        {"bid_der-9", true},
        {std::string(29, 'z'), true},
        {"News", true},
        {"new1", true},
        {"NEWT", true},
        {"", false},
        {std::string(30, 'z'), false},
        {"new", false},
        {"NEW", false},
        {"New", false},  // asks for registration at log-on
        {"_ann", false},
        {"-ann", false},
        {".ann", false},  // must begin with a letter or digit
        {"Bob,\"x\"", false},
        {"a,b", false},
        {"a\"b", false},  // would forge a sales log column
        {"two words", false},
        {"tab\there", false},
        {"co:lon", false},
        {"semi;colon", false},
        {"a/b", false},
        {"a@b", false},
        {"x!~{}[]$", false},
        {"#hash", false},
        {"caf\xc3\xa9", false},
        {std::string("nul\0x", 5), false},
        {"del\x7f", false},
        {"c1\xc2\x9b", false},
    };
    for (auto& r : rows) EXPECT_EQ(wg::valid_new_user_id(r.id), r.ok) << r.id;
}

TEST(NewUserId, StaffAndDemoNamesAreReservedIgnoringCase) {
    // The staff names match only as a whole, so "Sysop2" and "Housekeeper" are free. "Bidder_" is
    // a prefix and reserved even with nothing after it; "Bidders_Ann" lacks the underscore in that
    // place and is free.
    struct {
        std::string id;
        bool reserved;
    } rows[] = {
        {"Sysop", true},    {"SYSOP", true},        {"sysop", true},      {"House", true},      {"hOUSE", true},
        {"Operator", true}, {"admin", true},        {"Bidder_Ann", true}, {"bidder_zed", true}, {"BIDDER_", true},
        {"Sysop2", false},  {"Housekeeper", false}, {"Bidder", false},    {"ann", false},       {"Bidders_Ann", false},
    };
    for (auto& r : rows) EXPECT_EQ(wg::reserved_user_id(r.id), r.reserved) << r.id;
}

TEST(UsersFile, IdsToRenameAreNamedWithTheirLine) {
    const std::string text =
        "# wgserver user file\n"
        "ann:$y$x:00000000:1:0\n"
        "x\",\"999\",\"$1\",\"forged:$y$x:00000000:1:0\n"
        "\n"
        "O'Brien:$y$x:00000000:1:0\n"
        "Sysop:$y$x:00000008:1:0\n";
    std::vector<std::string> found = wg::ids_to_rename("users.txt", text);
    // Only the ids with quotes, commas or an apostrophe are named. Sysop is reserved but
    // well-formed, so it is left alone.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].rfind("users.txt:3: user id \"x\",\"999\",\"$1\",\"forged\": ", 0), 0u) << found[0];
    EXPECT_NE(found[0].find("wgserver user rename"), std::string::npos);
    EXPECT_EQ(found[1].rfind("users.txt:5: user id \"O'Brien\"", 0), 0u) << found[1];
}

TEST(NewPassword, AtLeastEightCharacters) {
    // A null problem means the password is fine; otherwise it is a piece of the expected message.
    // Both sides of each limit are tried: 7 and 8 characters, 128 and 129. The row with the
    // newline is long enough, so the newline is its only fault.
    struct {
        std::string password;
        const char* problem;
    } rows[] = {
        {"eight888", nullptr},
        {"long enough pass phrase", nullptr},
        {std::string(wg::ACCOUNT_PASSWORD_MAX, 'p'), nullptr},
        {"", "empty"},
        {"x", "shorter than 8"},
        {"seven77", "shorter than 8"},
        {std::string(wg::ACCOUNT_PASSWORD_MAX + 1, 'p'), "longer than 128"},
        {"line\nbreak1", "NUL, CR or LF"},
    };
    for (auto& r : rows) {
        const char* got = wg::new_password_problem(r.password);
        if (!r.problem)
            EXPECT_EQ(got, nullptr) << r.password;
        else
            EXPECT_TRUE(got && std::string(got).find(r.problem) != std::string::npos)
                << r.password << ": " << (got ? got : "fine");
    }
}

TEST(RegistrationLimit, PerAddressOverASlidingHour) {
    wg::RegistrationLimit limit(3);
    auto t0 = wg::RegistrationLimit::Clock::time_point{} + 100h;
    // Three registrations, at 0, 10 and 20 minutes, use up the allowance; each is allowed before
    // it is recorded.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limit.allows("192.0.2.1", t0 + i * 10min)) << i;
        limit.registered("192.0.2.1", t0 + i * 10min);
    }
    EXPECT_FALSE(limit.allows("192.0.2.1", t0 + 30min));
    EXPECT_TRUE(limit.allows("192.0.2.2", t0 + 30min));  // another address
    EXPECT_FALSE(limit.allows("192.0.2.1", t0 + 59min));
    EXPECT_TRUE(limit.allows("192.0.2.1", t0 + 60min));  // the first is an hour old
    limit.registered("192.0.2.1", t0 + 60min);
    // The one from minute 0 has dropped out, but those from 10, 20 and 60 make three again. The
    // hour slides with each entry and does not start afresh.
    EXPECT_FALSE(limit.allows("192.0.2.1", t0 + 61min));

    wg::RegistrationLimit off(0);
    for (int i = 0; i < 100; ++i) off.registered("192.0.2.1", t0);
    // A limit of 0 means no limit, not that nobody may register.
    EXPECT_TRUE(off.allows("192.0.2.1", t0));

    // Memory stays bounded under a flood of addresses.
    wg::RegistrationLimit flood(1);
    for (std::size_t i = 0; i < wg::RegistrationLimit::MAX_ADDRESSES + 10; ++i)
        flood.registered("a" + std::to_string(i), t0 + std::chrono::milliseconds(i));
    // This is the last address added, so making room for newcomers must not push out the latest
    // ones.
    EXPECT_FALSE(flood.allows("a" + std::to_string(wg::RegistrationLimit::MAX_ADDRESSES + 9), t0 + 1s));
}

// Registration takes a finished hash, so one is made in SetUp and reused for every account. If an
// ASSERT fails there, GoogleTest skips the test body, which may therefore use store without
// checking it.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp.path();
        std::string error;
        auto opened = wg::AccountStore::open(dir / "users", error);
        ASSERT_TRUE(opened) << error;
        store.emplace(std::move(*opened));
        hash = wg::hash_password("a-good-password", error);
        ASSERT_FALSE(hash.empty()) << error;
    }
    wg::test::TempDir temp{"wg_registration"};
    fs::path dir;
    std::optional<wg::AccountStore> store;
    wg::LoginThrottle throttle;
    std::string hash;
};

TEST_F(RegistrationTest, RefusalsCountInTheThrottleAndTheLimitHolds) {
    using Why = wg::RegistrationRefusal::Why;
    // Registration is open, with at most two accounts per address.
    wg::Registration reg(*store, throttle, {true, 2});
    std::string error;
    // A refusal converts to true, so EXPECT_FALSE here and on create means that the step was
    // allowed.
    EXPECT_FALSE(reg.refuse_address("192.0.2.9"));
    EXPECT_FALSE(reg.create("ann", hash, "192.0.2.9", error)) << error;
    EXPECT_EQ(reg.refuse_user_id("ANN", "192.0.2.8").why, Why::Taken);
    EXPECT_EQ(reg.refuse_user_id("Bob,x", "192.0.2.8").why, Why::UserId);
    EXPECT_EQ(reg.refuse_user_id("SYSOP", "192.0.2.8").text, wg::RESERVED_USER_ID_TEXT);
    EXPECT_EQ(reg.refuse_user_id("house", "192.0.2.8").why, Why::UserId);
    EXPECT_GT(throttle.delay("", "192.0.2.8").count(), 0);  // refusals slow the address down
    // Creating ann from this address was no refusal and costs it no delay.
    EXPECT_EQ(throttle.delay("", "192.0.2.9").count(), 0);
    EXPECT_FALSE(reg.create("ben", hash, "192.0.2.9", error)) << error;
    EXPECT_EQ(reg.refuse_address("192.0.2.9").why, Why::TooMany);
    // create checks the limit again by itself, so a caller who skipped refuse_address, or asked
    // too early, still cannot pass it.
    EXPECT_EQ(reg.create("cat", hash, "192.0.2.9", error).why, Why::TooMany);
    EXPECT_EQ(store->find("cat"), nullptr);
    EXPECT_GT(throttle.delay("", "192.0.2.9").count(), 0);
    // The same id goes through from another address: the refusal was about the address, and it
    // left no half-made account behind.
    EXPECT_FALSE(reg.create("cat", hash, "192.0.2.10", error)) << error;
    EXPECT_EQ(wg::Registration::refuse_password("seven77").why, Why::Password);

    wg::Registration closed(*store, throttle, {false, 3});
    // "dan" is free and well-formed, so being closed is the only possible reason.
    EXPECT_EQ(closed.refuse_user_id("dan", "192.0.2.11").why, Why::Closed);
    EXPECT_EQ(throttle.delay("", "192.0.2.11").count(), 0);  // nothing to guess at
}

}  // namespace
