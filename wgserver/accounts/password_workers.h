// Password hashing and checking on worker threads behind a bounded queue: a
// burst of log-ons uses the spare cores, and the owner's thread learns when
// the workers are behind, so that it can stop taking new connections until
// they catch up instead of queueing without end. Workers start as jobs come
// and may leave once idle, so a quiet server keeps none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

#include "wgserver/accounts/secrets.h"
#include "wgserver/text/sequence_checker.h"

namespace wg {

// The cores the server's other threads (`busy` of them) leave, at least two:
// a log-on burst must not take the cores that carry the room's bids.
std::size_t default_hash_threads(std::size_t busy);

class PasswordWorkers {
public:
    // Runs a function later on the owner's thread (for the live server:
    // posts it to the event loop). Called from the workers' threads.
    using Post = std::function<void(std::function<void()>)>;

    // What a job found: a check's answer, or a new hash and why it failed.
    struct Outcome {
        bool matches = false;
        std::string hash;
        std::string error;
    };

    // At most `threads` workers and at most `capacity` jobs handed to them at
    // once (each at least 1); further jobs wait, in order, on the owner's
    // side. A worker starts when a job finds none idle, and leaves after
    // `idle_exit` without a job (zero: it stays); once the last has left, the
    // heap their jobs used is handed back to the system.
    PasswordWorkers(std::size_t threads, std::size_t capacity, Post post,
                    std::chrono::milliseconds idle_exit = std::chrono::milliseconds::zero());
    // Stops as stop() does.
    ~PasswordWorkers();
    PasswordWorkers(const PasswordWorkers&) = delete;
    PasswordWorkers& operator=(const PasswordWorkers&) = delete;

    // Everything below on the owner's thread only. Each `done` runs there,
    // once the job is done, in the order the jobs finish.
    void check(std::string stored_hash, SharedSecret password, std::function<void(bool matches)> done);
    void hash(SharedSecret password, std::function<void(std::string hash, std::string error)> done);
    // A job of any kind: `work` on a worker, `done` with its outcome back here.
    void run(std::function<Outcome()> work, std::function<void(Outcome&)> done);

    // True while the jobs given out and waiting reach the capacity: a new
    // log-on would only wait behind them.
    bool full() const {
        WG_ON_THREAD(owner_thread_);
        return owner_->handed_out + owner_->waiting.size() >= capacity_;
    }
    // `resume` runs once on the owner's thread when the queue is no longer
    // full: at once when it is not.
    void when_room(std::function<void()> resume);
    std::size_t handed_out() const {
        WG_ON_THREAD(owner_thread_);
        return owner_->handed_out;
    }
    std::size_t waiting() const {
        WG_ON_THREAD(owner_thread_);
        return owner_->waiting.size();
    }
    std::size_t threads() const { return max_threads_; }
    // The workers started and not yet left (any thread).
    std::size_t running() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_;
    }
    std::size_t capacity() const { return capacity_; }

    // Jobs not started are dropped and no `done` runs from now on; a job
    // that is running finishes first (a yescrypt run cannot be cut short).
    void stop();

private:
    // A worker's thread, on a stack of its own that goes when the thread is
    // joined. glibc keeps the stacks of ended threads it made for later
    // threads, with their top pages (the thread's own record, its TLS, what
    // its last calls touched) resident: a server that starts workers for each
    // burst would keep each burst's widest set of them.
    class Thread {
    public:
        // Starts `run`; throws std::system_error when no thread can be made.
        explicit Thread(std::function<void()> run);
        Thread(Thread&& other) noexcept;
        Thread& operator=(Thread&& other) noexcept;
        Thread(const Thread&) = delete;
        Thread& operator=(const Thread&) = delete;
        // Joins a thread not joined yet.
        ~Thread();
        void join();
        bool joinable() const { return stack_ != nullptr; }
        bool is(pthread_t id) const { return joinable() && pthread_equal(id, thread_) != 0; }

    private:
        pthread_t thread_{};
        void* stack_ = nullptr;  // the mapping: a guard page, then the stack
    };

    struct Job {
        uint64_t id = 0;
        std::function<Outcome()> work;
    };
    // The owner's side, shared with the messages in flight: one that
    // arrives after stop() finds `stopped` and does nothing.
    struct Owner {
        bool stopped = false;
        std::size_t handed_out = 0;
        std::deque<Job> waiting;
        std::map<uint64_t, std::function<void(Outcome&)>> done;
        std::vector<std::function<void()>> resume;
    };
    // On the owner's thread.
    void hand_out();
    void finished(uint64_t id, Outcome outcome);
    void all_left();
    // Under mutex_: workers for the jobs no idle worker will take.
    void start_workers();
    std::vector<Thread> take_gone();
    // On each worker's thread.
    void work();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_exit_;
    const std::size_t capacity_;
    Post post_;
    std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
    uint64_t next_id_ = 1;
    // The owner's thread, which makes every call above and runs every `done`.
    [[no_unique_address]] live::SequenceChecker owner_thread_;

    // The workers' side.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;  // never more than capacity_
    bool stopping_ = false;
    std::size_t running_ = 0;
    std::size_t idle_ = 0;         // running and waiting for a job
    std::vector<Thread> threads_;  // every worker not yet joined
    std::vector<pthread_t> gone_;  // those that left, to be joined
};

}  // namespace wg
