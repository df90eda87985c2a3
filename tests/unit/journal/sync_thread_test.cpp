// The journal's sync thread with a real journal file: answers come back as
// messages, in the order asked, and a failed sync puts what it covered back
// to be written whole again.
#include "wgserver/journal/sync_thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "wgserver/journal/journal_file.h"

namespace wg::journal {
namespace {

namespace fs = std::filesystem;

Entry numbered(int n) {
    Entry entry;
    entry.add_number("n", n);
    entry.add("k", "type");
    entry.add("l", "/bid " + std::to_string(100 + n));
    return entry;
}

// The host's loop in small: what the sync thread posts waits here until run.
class Loop {
public:
    SyncThread::Post post() {
        return [this](std::function<void()> message) {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(message));
            ready_.notify_one();
        };
    }
    // Runs posted messages until `count` have run.
    void run(std::size_t count) {
        for (std::size_t ran = 0; ran < count;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !queue_.empty(); });
            std::function<void()> message = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            message();
            ++ran;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

class SyncThreadTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("sync_thread_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(SyncThreadTest, AnswersComeAsMessagesInTheOrderAsked) {
    std::string error;
    auto writer = JournalWriter::create(dir_ / "000001.journal", error);
    ASSERT_TRUE(writer) << error;
    Loop loop;
    std::vector<uint64_t> answered;
    {
        SyncThread syncs(loop.post());
        // Three passes of the loop, each written and handed over at once.
        for (int pass = 1; pass <= 3; ++pass) {
            writer->add(numbered(2 * pass - 1));
            writer->add(numbered(2 * pass));
            ASSERT_TRUE(writer->write(error)) << error;
            EXPECT_FALSE(writer->durable());
            const uint64_t size = writer->size();
            syncs.sync(writer->fd(), [&, size](const std::string& sync_error) {
                EXPECT_EQ(sync_error, "");
                writer->synced(size);
                answered.push_back(size);
            });
        }
        // Answers share a message when their syncs were made as one: run until all three are in.
        while (answered.size() < 3) loop.run(1);
    }
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_LT(answered[0], answered[1]);
    EXPECT_LT(answered[1], answered[2]);
    EXPECT_TRUE(writer->durable());
    EXPECT_EQ(read_journal(dir_ / "000001.journal").entries.size(), 6u);
}

// What a failed sync covered is cut off the file and written again whole by
// the next write, after what is on the disk and before what came since.
TEST_F(SyncThreadTest, AFailedSyncPutsItsEntriesBackForTheNextWrite) {
    std::string error;
    const fs::path file = dir_ / "000001.journal";
    auto writer = JournalWriter::create(file, error);
    ASSERT_TRUE(writer) << error;
    writer->add(numbered(1));
    ASSERT_TRUE(writer->commit(true, error)) << error;
    const uint64_t durable = writer->size();
    writer->add(numbered(2));
    ASSERT_TRUE(writer->write(error)) << error;
    writer->add(numbered(3));
    writer->sync_failed();
    EXPECT_EQ(fs::file_size(file), durable);
    EXPECT_TRUE(writer->pending());
    ASSERT_TRUE(writer->commit(true, error)) << error;
    const JournalRead read = read_journal(file);
    ASSERT_EQ(read.entries.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read.entries[static_cast<std::size_t>(i)].number("n"), i + 1);
    EXPECT_TRUE(writer->durable());
}

}  // namespace
}  // namespace wg::journal
