// The user file's disk work on a thread of its own, for a store in
// write-behind mode (the live server's): changes written in order, the file
// re-read after an outside change, and the results posted back to the
// store's own thread, so that the event loop never waits for the disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wgserver/accounts/account_table.h"
#include "wgserver/accounts/accounts.h"

namespace wg {

// What the worker sends back after a round of work.
struct UsersFileResult {
    uint64_t written_up_to = 0;               // changes up to this number are on disk (or refused)
    std::optional<AccountTable> reread;       // the file as re-read, with every change written
    AccountStore::OutsideChanges outside;     // what the re-read found changed by others
    std::vector<std::string> refused;         // why the file's new state refused changes
    std::string file_error;                   // the file cannot be read or written now
    std::vector<std::function<void()>> then;  // to run once the rest is applied (look_then)
};

class UsersFileWorker {
public:
    // Runs a function later on the store's own thread (for the live server:
    // posts it to the event loop). Called from the worker's thread.
    using Post = std::function<void(std::function<void()>)>;
    using Change = AccountStore::Change;

    // `disk` is a store in the ordinary mode on the file, a copy of the
    // owner's; the worker alone uses it from now on. `done` runs on the
    // owner's thread (through `post`) with each result.
    UsersFileWorker(AccountStore disk, Post post, std::function<void(UsersFileResult&)> done);
    // Writes what is queued, then stops.
    ~UsersFileWorker();
    UsersFileWorker(const UsersFileWorker&) = delete;
    UsersFileWorker& operator=(const UsersFileWorker&) = delete;

    // Change number `seq` (ascending) goes to the file.
    void change(uint64_t seq, Change change);
    // Looks whether the file changed under us, and re-reads it if so;
    // `then`, when given, comes back with the result of that look.
    void look(std::function<void()> then = nullptr);
    // Destroys `table` on the worker's thread: freeing 100,000 accounts takes
    // longer than the event loop should wait.
    void dispose(AccountTable table);

private:
    struct Job {
        uint64_t seq = 0;
        Change change;  // empty: a look
        std::optional<AccountTable> garbage;
        std::function<void()> then;  // a look's, for its result
    };
    void run();
    void round(std::deque<Job> jobs);

    AccountStore disk_;
    Post post_;
    std::function<void(UsersFileResult&)> done_;
    // Changes the file could not take yet (it did not read, or a write
    // failed): tried again, in order, at the next round.
    std::deque<std::pair<uint64_t, Change>> unwritten_;
    bool reported_error_ = false;  // the last result said the file was bad
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace wg
