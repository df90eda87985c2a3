// The user file in write-behind mode: changes in memory at once, the file
// following in order on the worker, outside changes re-read there.
#include "wgserver/accounts/accounts.h"
#include "wgserver/accounts/password_hash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "tests/unit/temp_dir.h"

namespace fs = std::filesystem;
using wg::AccountStore;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stands for the event loop: what the worker posts runs here, on the test's thread.
class Loop {
public:
    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back(std::move(f));
            wake_.notify_all();
        };
    }
    // Runs what is posted until `done` holds (or ten seconds pass).
    bool run_until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            std::function<void()> next;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!wake_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) return done();
                next = std::move(posted_.front());
                posted_.pop_front();
            }
            next();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posted_;
};

class WriteBehind : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp.path();
        file = dir / "users";
        std::string error;
        hash = wg::hash_password("a-good-password", error);
        ASSERT_FALSE(hash.empty()) << error;
    }
    AccountStore open() {
        std::string error;
        auto store = AccountStore::open(file, error);
        EXPECT_TRUE(store) << error;
        return std::move(*store);
    }
    bool file_has(const std::string& text) { return slurp(file).find(text) != std::string::npos; }

    wg::test::TempDir temp{"wg_write_behind"};
    fs::path dir, file;
    std::string hash;
    Loop loop;  // outlives the store: the worker's last posts land here unrun
};

TEST_F(WriteBehind, ChangesAtOnceTheFileInOrderOutsideChangesReRead) {
    std::string error;
    int outside_events = 0, good_events = 0;
    std::vector<std::string> problems;
    {
        AccountStore store = open();
        store.write_behind(loop.poster(), AccountStore::Events{[&] { ++outside_events; },
                                                               [&](const std::string& e) { problems.push_back(e); },
                                                               [&] { ++good_events; }, nullptr});
        ASSERT_TRUE(store.add_hashed("ann", hash, 0, true, false, error)) << error;
        EXPECT_NE(store.find("ANN"), nullptr);  // in memory at once
        EXPECT_FALSE(store.add_hashed("Ann", hash, 0, true, false, error));
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(store.set_attribute("ann", "n", std::to_string(i), error)) << error;
        EXPECT_EQ(store.attribute("ann", "n"), "49");
        ASSERT_TRUE(loop.run_until([&] { return file_has(":n=49\n"); }));

        // Another process changes the file: the look re-reads it off this thread.
        {
            AccountStore other = open();
            ASSERT_TRUE(other.set_flags("ann", wg::ACCOUNT_FLAG_OPERATOR, error)) << error;
            ASSERT_TRUE(other.add_hashed("ben", hash, 0, true, false, error)) << error;
        }
        store.look_for_changes();
        ASSERT_TRUE(loop.run_until([&] { return outside_events > 0; }));
        EXPECT_TRUE(store.find("ann")->is_operator());
        EXPECT_NE(store.find("ben"), nullptr);
        EXPECT_EQ(store.take_outside_changes().rights, std::vector<std::string>{"ann"});

        // An outside change not yet looked at, then one of ours: both end in the file and in memory.
        {
            AccountStore other = open();
            ASSERT_TRUE(other.add_hashed("cy", hash, 0, true, false, error)) << error;
        }
        ASSERT_TRUE(store.add_hashed("dee", hash, 0, true, false, error)) << error;
        ASSERT_TRUE(loop.run_until([&] { return store.find("cy") != nullptr && file_has("\ndee:"); }));
        EXPECT_TRUE(file_has("\ncy:"));
        EXPECT_NE(store.find("dee"), nullptr);

        // A spoiled file takes nothing; the change waits and is written once it reads again.
        const std::string good = slurp(file);
        { std::ofstream(file, std::ios::trunc) << good << "garbage\n"; }
        ASSERT_TRUE(store.add_hashed("eve", hash, 0, true, false, error)) << error;
        ASSERT_TRUE(loop.run_until([&] { return !problems.empty(); }));
        EXPECT_NE(problems.back().find("expected 5 fields"), std::string::npos) << problems.back();
        EXPECT_TRUE(file_has("garbage"));
        EXPECT_NE(store.find("eve"), nullptr);
        { std::ofstream(file, std::ios::trunc) << good; }
        store.look_for_changes();
        ASSERT_TRUE(loop.run_until([&] { return good_events > 0 && file_has("\neve:"); }));
        EXPECT_FALSE(file_has("garbage"));

        // What is still waiting when the store goes is written.
        ASSERT_TRUE(store.add_hashed("fay", hash, 0, true, false, error)) << error;
    }
    EXPECT_TRUE(file_has("\nfay:"));
    AccountStore again = open();
    for (const char* id : {"ann", "ben", "cy", "dee", "eve", "fay"}) EXPECT_NE(again.find(id), nullptr) << id;
    EXPECT_EQ(again.attribute("ann", "n"), "49");
}

}  // namespace
