// The password workers' bounded queue: order, holding back past the
// capacity, the resume once there is room, stopping with work queued, and
// workers that start with the jobs and leave once idle.
#include "wgserver/accounts/password_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wg {
namespace {

// The owner's thread is the test's: messages from the workers wait here
// until the test runs them.
class Mailbox {
public:
    PasswordWorkers::Post post() {
        return [this](std::function<void()> message) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(std::move(message));
            arrived_.notify_all();
        };
    }
    // Runs one message, waiting for it (at most a minute: a hung worker fails the test).
    bool run_one() {
        std::function<void()> message;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!arrived_.wait_for(lock, std::chrono::minutes(1), [this] { return !messages_.empty(); })) return false;
            message = std::move(messages_.front());
            messages_.pop_front();
        }
        message();
        return true;
    }
    std::size_t queued() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> messages_;
};

// Holds every job that reaches it until opened.
class Gate {
public:
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait_for_waiting(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(PasswordWorkers, OneWorkerRunsAndReportsJobsInOrder) {
    Mailbox mailbox;
    PasswordWorkers workers(1, 3, mailbox.post());
    std::vector<int> ran;  // written by the worker, read after its messages
    std::vector<int> reported;
    for (int i = 0; i < 8; ++i)
        workers.run(
            [&ran, i] {
                ran.push_back(i);
                return PasswordWorkers::Outcome{};
            },
            [&reported, i](PasswordWorkers::Outcome&) { reported.push_back(i); });
    EXPECT_EQ(workers.handed_out(), 3u);
    EXPECT_EQ(workers.waiting(), 5u);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(mailbox.run_one());
    const std::vector<int> in_order{0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(ran, in_order);
    EXPECT_EQ(reported, in_order);
    EXPECT_EQ(workers.handed_out(), 0u);
    EXPECT_FALSE(workers.full());
}

TEST(PasswordWorkers, FullQueueHoldsJobsBackAndResumesOnceThereIsRoom) {
    Mailbox mailbox;
    Gate gate;
    PasswordWorkers workers(4, 3, mailbox.post());
    std::atomic<int> started{0};
    int reported = 0;
    int resumed = 0;
    auto job = [&] {
        workers.run(
            [&] {
                ++started;
                gate.pass();
                return PasswordWorkers::Outcome{};
            },
            [&](PasswordWorkers::Outcome&) { ++reported; });
    };
    job();
    job();
    EXPECT_FALSE(workers.full());
    workers.when_room([&] { ++resumed; });  // room now: at once
    EXPECT_EQ(resumed, 1);

    for (int i = 0; i < 3; ++i) job();
    EXPECT_TRUE(workers.full());
    EXPECT_EQ(workers.handed_out(), 3u);  // four threads, but only three jobs given out
    EXPECT_EQ(workers.waiting(), 2u);
    workers.when_room([&] { ++resumed; });
    gate.wait_for_waiting(3);
    EXPECT_EQ(started.load(), 3);
    EXPECT_EQ(resumed, 1);

    gate.open();
    // Each finished job lets one waiting job out: the queue stays full
    // until the waiting ones are out and one more has finished.
    ASSERT_TRUE(mailbox.run_one());
    ASSERT_TRUE(mailbox.run_one());
    EXPECT_TRUE(workers.full());
    EXPECT_EQ(workers.waiting(), 0u);
    EXPECT_EQ(resumed, 1);
    ASSERT_TRUE(mailbox.run_one());
    EXPECT_FALSE(workers.full());
    EXPECT_EQ(resumed, 2);
    ASSERT_TRUE(mailbox.run_one());
    ASSERT_TRUE(mailbox.run_one());
    EXPECT_EQ(reported, 5);
    EXPECT_EQ(started.load(), 5);
    EXPECT_EQ(resumed, 2);  // once per when_room
}

TEST(PasswordWorkers, StopDropsQueuedJobsAndLateResults) {
    Mailbox mailbox;
    Gate gate;
    auto workers = std::make_unique<PasswordWorkers>(1, 2, mailbox.post());
    std::atomic<int> started{0};
    int reported = 0;
    bool resumed = false;
    for (int i = 0; i < 4; ++i)
        workers->run(
            [&] {
                ++started;
                gate.pass();
                return PasswordWorkers::Outcome{};
            },
            [&](PasswordWorkers::Outcome&) { ++reported; });
    workers->when_room([&] { resumed = true; });
    gate.wait_for_waiting(1);
    // The running job finishes (stop waits for it); the rest never start.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
    workers->stop();
    opener.join();
    EXPECT_EQ(started.load(), 1);
    // The running job's message may still arrive, after the workers are gone.
    workers.reset();
    while (mailbox.queued() > 0) ASSERT_TRUE(mailbox.run_one());
    EXPECT_EQ(reported, 0);
    EXPECT_FALSE(resumed);
}

TEST(PasswordWorkers, WorkersStartWithTheJobsAndLeaveOnceIdle) {
    Mailbox mailbox;
    Gate gate;
    PasswordWorkers workers(3, 8, mailbox.post(), std::chrono::milliseconds(20));
    EXPECT_EQ(workers.running(), 0u);
    int reported = 0;
    auto job = [&] {
        workers.run(
            [&] {
                gate.pass();
                return PasswordWorkers::Outcome{};
            },
            [&](PasswordWorkers::Outcome&) { ++reported; });
    };
    for (int i = 0; i < 5; ++i) job();
    gate.wait_for_waiting(3);
    EXPECT_EQ(workers.running(), 3u);  // no more than allowed, however many jobs
    gate.open();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(mailbox.run_one());
    EXPECT_EQ(reported, 5);
    // The last to leave tells the owner, who joins them all.
    ASSERT_TRUE(mailbox.run_one());
    EXPECT_EQ(workers.running(), 0u);
    // A job after they left starts a worker again.
    job();
    ASSERT_TRUE(mailbox.run_one());
    EXPECT_EQ(reported, 6);
    workers.stop();
    EXPECT_EQ(workers.running(), 0u);
}

// The owner's thread is checked (debug builds only): the first call binds
// it, and a job queued from any other thread fails at once.
TEST(PasswordWorkersDeathTest, AJobQueuedOffTheOwnersThreadFailsItsCheck) {
#ifdef NDEBUG
    GTEST_SKIP() << "compiled out in release builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Mailbox mailbox;
            PasswordWorkers workers(1, 4, mailbox.post());
            (void)workers.full();  // binds the owner: this thread
            std::thread([&] {
                workers.run([] { return PasswordWorkers::Outcome{}; }, [](PasswordWorkers::Outcome&) {});
            }).join();
        },
        "owner_thread_");
#endif
}

TEST(PasswordWorkers, HashesAndChecksWithYescrypt) {
    Mailbox mailbox;
    PasswordWorkers workers(2, 4, mailbox.post());
    std::string right = "a long enough password", wrong = "another password", again = right;
    std::string hash, error;
    workers.hash(share_secret(right), [&](std::string h, std::string e) {
        hash = std::move(h);
        error = std::move(e);
    });
    ASSERT_TRUE(mailbox.run_one());
    ASSERT_EQ(error, "");
    ASSERT_EQ(hash.rfind("$y$", 0), 0u) << hash;

    std::vector<std::pair<std::string, bool>> answers;
    workers.check(hash, share_secret(again), [&](bool matches) { answers.emplace_back("right", matches); });
    workers.check(hash, share_secret(wrong), [&](bool matches) { answers.emplace_back("wrong", matches); });
    std::string any = "whatever";
    workers.check("", share_secret(any), [&](bool matches) { answers.emplace_back("no account", matches); });
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mailbox.run_one());
    std::sort(answers.begin(), answers.end());
    const std::vector<std::pair<std::string, bool>> expected{{"no account", false}, {"right", true}, {"wrong", false}};
    EXPECT_EQ(answers, expected);
}

}  // namespace
}  // namespace wg
