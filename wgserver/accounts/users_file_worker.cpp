// The user file's disk work on a thread of its own, for a store in write-behind mode.
#include "wgserver/accounts/users_file_worker.h"

namespace wg {

UsersFileWorker::UsersFileWorker(AccountStore disk, Post post, std::function<void(UsersFileResult&)> done)
    : disk_(std::move(disk)), post_(std::move(post)), done_(std::move(done)), thread_([this] { run(); }) {}

UsersFileWorker::~UsersFileWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void UsersFileWorker::change(uint64_t seq, Change change) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(Job{seq, std::move(change), std::nullopt, nullptr});
    }
    wake_.notify_one();
}

void UsersFileWorker::look(std::function<void()> then) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One look waiting is as good as several.
        for (Job& job : jobs_)
            if (!job.change && !job.garbage) {
                if (!then) return;
                if (!job.then) {
                    job.then = std::move(then);
                    return;
                }
                job.then = [a = std::move(job.then), b = std::move(then)] {
                    a();
                    b();
                };
                return;
            }
        jobs_.push_back(Job{0, nullptr, std::nullopt, std::move(then)});
    }
    wake_.notify_one();
}

void UsersFileWorker::dispose(AccountTable table) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(Job{0, nullptr, std::move(table), nullptr});
    }
    wake_.notify_one();
}

void UsersFileWorker::run() {
    while (true) {
        std::deque<Job> jobs;
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            jobs.swap(jobs_);
            last = stopping_;
        }
        round(std::move(jobs));
        // What came in during the round is taken before stopping: nothing
        // asked for is left unwritten at shutdown.
        if (last) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (jobs_.empty()) return;
        }
    }
}

void UsersFileWorker::round(std::deque<Job> jobs) {
    bool look = false;
    std::vector<std::function<void()>> then;
    for (Job& job : jobs) {
        if (job.change)
            unwritten_.emplace_back(job.seq, std::move(job.change));
        else if (!job.garbage)
            look = true;
        if (job.then) then.push_back(std::move(job.then));
    }
    jobs.clear();  // the garbage goes here, off the event loop
    if (unwritten_.empty() && !look) return;

    UsersFileResult result;
    result.then = std::move(then);
    const uint64_t rereads = disk_.rereads();
    bool ok;
    if (unwritten_.empty()) {
        ok = disk_.refresh(result.file_error);
    } else {
        // Every change waiting goes into one write: a burst of registrations
        // costs one rewrite of the file, not one each.
        const uint64_t last_seq = unwritten_.back().first;
        ok = disk_.apply_batch(unwritten_, result.refused, result.file_error);
        if (ok) {
            unwritten_.clear();
            result.written_up_to = last_seq;
        }
    }
    if (ok) result.file_error.clear();
    if (disk_.rereads() != rereads) {
        result.reread = disk_.table();
        result.outside = disk_.take_outside_changes();
    }
    const bool news = result.written_up_to != 0 || result.reread || !result.refused.empty() ||
                      !result.file_error.empty() || reported_error_ || !result.then.empty();
    reported_error_ = !result.file_error.empty();
    if (!news) return;
    // Shared, so that no copy of a whole table is made on the way.
    auto shared = std::make_shared<UsersFileResult>(std::move(result));
    post_([done = done_, shared] { done(*shared); });
}

}  // namespace wg
