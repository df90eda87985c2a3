// The journal's sync thread: waits for the disk (fdatasync) so that the host
// thread need not, and tells the host thread by a message when it is done.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wgserver/text/sequence_checker.h"

namespace wg::journal {

class SyncThread {
public:
    // Runs a function on the host thread (posts it to the host's loop).
    using Post = std::function<void(std::function<void()>)>;
    // What a sync found: empty when the bytes are on the disk.
    using Done = std::function<void(const std::string& error)>;

    explicit SyncThread(Post to_host);
    // The syncs asked for are made (their answers posted), then the thread ends.
    ~SyncThread();
    SyncThread(const SyncThread&) = delete;
    SyncThread& operator=(const SyncThread&) = delete;

    // Host thread: everything written to `fd` so far goes to the disk, then
    // `done` runs on the host thread. Syncs asked for while one runs share
    // the next, and their answers come in the order asked.
    void sync(int fd, Done done);

private:
    struct Request {
        int fd;
        Done done;
    };
    void run();

    Post to_host_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Request> queue_;  // under mutex_
    bool stopping_ = false;       // under mutex_
    [[no_unique_address]] live::SequenceChecker host_thread_;
    [[no_unique_address]] live::SequenceChecker sync_thread_;
    std::thread thread_;  // last: starts once the members it uses are made
};

}  // namespace wg::journal
