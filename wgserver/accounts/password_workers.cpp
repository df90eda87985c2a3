// Password hashing and checking on worker threads behind a bounded queue.
#include "wgserver/accounts/password_workers.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "wgserver/accounts/password_hash.h"

namespace wg {

namespace {

// How much lower the workers' priority is than the rest of the server's.
constexpr int WORKER_NICENESS = 10;

// As glibc's default (the usual stack limit): only the pages a thread
// touches take memory, and a hashing method's needs are not ours to bound.
constexpr std::size_t WORKER_STACK = 8 << 20;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void* run_worker(void* run) {
    std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(run));
    (*f)();
    return nullptr;
}

}  // namespace

PasswordWorkers::Thread::Thread(std::function<void()> run) {
    const std::size_t guard = page_size();
    void* map =
        ::mmap(nullptr, guard + WORKER_STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mapping a worker's stack");
    // The lowest page is no stack: one that overflows faults there.
    ::mprotect(map, guard, PROT_NONE);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, static_cast<char*>(map) + guard, WORKER_STACK);
    auto f = std::make_unique<std::function<void()>>(std::move(run));
    const int error = pthread_create(&thread_, &attr, run_worker, f.get());
    pthread_attr_destroy(&attr);
    if (error != 0) {
        ::munmap(map, guard + WORKER_STACK);
        throw std::system_error(error, std::generic_category(), "starting a password worker");
    }
    f.release();  // the thread's now
    stack_ = map;
}

PasswordWorkers::Thread::Thread(Thread&& other) noexcept
    : thread_(other.thread_), stack_(std::exchange(other.stack_, nullptr)) {}

PasswordWorkers::Thread& PasswordWorkers::Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        thread_ = other.thread_;
        stack_ = std::exchange(other.stack_, nullptr);
    }
    return *this;
}

PasswordWorkers::Thread::~Thread() { join(); }

void PasswordWorkers::Thread::join() {
    if (!stack_) return;
    pthread_join(thread_, nullptr);
    // The thread has ended: nothing runs on its stack any more.
    ::munmap(stack_, page_size() + WORKER_STACK);
    stack_ = nullptr;
}

std::size_t default_hash_threads(std::size_t busy) {
    const std::size_t cores = std::thread::hardware_concurrency();
    return cores > busy + 2 ? cores - busy : 2;
}

PasswordWorkers::PasswordWorkers(std::size_t threads, std::size_t capacity, Post post,
                                 std::chrono::milliseconds idle_exit)
    : max_threads_(std::max<std::size_t>(threads, 1)),
      idle_exit_(idle_exit),
      capacity_(std::max<std::size_t>(capacity, 1)),
      post_(std::move(post)) {}

PasswordWorkers::~PasswordWorkers() { stop(); }

void PasswordWorkers::stop() {
    WG_ON_THREAD(owner_thread_);
    owner_->stopped = true;
    owner_->waiting.clear();
    owner_->done.clear();
    owner_->resume.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    std::vector<Thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
        gone_.clear();
    }
    for (Thread& t : threads) t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = idle_ = 0;
}

void PasswordWorkers::check(std::string stored_hash, SharedSecret password, std::function<void(bool)> done) {
    run(
        [stored = std::move(stored_hash), password = std::move(password)]() mutable {
            Outcome outcome;
            outcome.matches = password_matches(*password, stored);
            password.reset();  // the last copy is wiped here, not on the event loop
            return outcome;
        },
        [done = std::move(done)](Outcome& outcome) { done(outcome.matches); });
}

void PasswordWorkers::hash(SharedSecret password, std::function<void(std::string, std::string)> done) {
    run(
        [password = std::move(password)]() mutable {
            Outcome outcome;
            outcome.hash = hash_password(*password, outcome.error);
            password.reset();
            return outcome;
        },
        [done = std::move(done)](Outcome& outcome) { done(std::move(outcome.hash), std::move(outcome.error)); });
}

void PasswordWorkers::run(std::function<Outcome()> work, std::function<void(Outcome&)> done) {
    WG_ON_THREAD(owner_thread_);
    if (owner_->stopped) return;
    const uint64_t id = next_id_++;
    owner_->done.emplace(id, std::move(done));
    owner_->waiting.push_back(Job{id, std::move(work)});
    hand_out();
}

void PasswordWorkers::when_room(std::function<void()> resume) {
    WG_ON_THREAD(owner_thread_);
    if (owner_->stopped) return;
    if (!full()) {
        resume();
        return;
    }
    owner_->resume.push_back(std::move(resume));
}

// Moves waiting jobs to the workers while fewer than the capacity are out.
void PasswordWorkers::hand_out() {
    WG_ON_THREAD(owner_thread_);
    std::size_t given = 0;
    std::vector<Thread> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!owner_->waiting.empty() && owner_->handed_out < capacity_) {
            queue_.push_back(std::move(owner_->waiting.front()));
            owner_->waiting.pop_front();
            ++owner_->handed_out;
            ++given;
        }
        if (given > 0) {
            gone = take_gone();
            start_workers();
        }
    }
    if (given == 1)
        wake_.notify_one();
    else if (given > 1)
        wake_.notify_all();
    // Those that left have returned from their work: joining them is quick.
    for (Thread& t : gone) t.join();
}

void PasswordWorkers::start_workers() {
    while (running_ < max_threads_ && queue_.size() > idle_) {
        ++running_;
        ++idle_;  // until it takes its first job
        threads_.emplace_back([this] { work(); });
    }
}

std::vector<PasswordWorkers::Thread> PasswordWorkers::take_gone() {
    std::vector<Thread> gone;
    for (pthread_t id : gone_)
        for (auto it = threads_.begin(); it != threads_.end(); ++it)
            if (it->is(id)) {
                gone.push_back(std::move(*it));
                threads_.erase(it);
                break;
            }
    gone_.clear();
    return gone;
}

void PasswordWorkers::all_left() {
    WG_ON_THREAD(owner_thread_);
    std::vector<Thread> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone = take_gone();
    }
    for (Thread& t : gone) t.join();
    // The workers' heaps (the hashes' scratch, the threads' caches of freed
    // blocks, flushed as each thread ended) are free now, but glibc keeps
    // them for the next burst unless asked: the idle server gives them back.
    malloc_trim(0);
}

void PasswordWorkers::finished(uint64_t id, Outcome outcome) {
    WG_ON_THREAD(owner_thread_);
    --owner_->handed_out;
    hand_out();
    auto it = owner_->done.find(id);
    if (it != owner_->done.end()) {
        std::function<void(Outcome&)> done = std::move(it->second);
        owner_->done.erase(it);
        done(outcome);
    }
    // `done` may have stopped everything, or queued more.
    if (owner_->stopped || full() || owner_->resume.empty()) return;
    std::vector<std::function<void()>> resume;
    resume.swap(owner_->resume);
    for (auto& r : resume) r();
}

void PasswordWorkers::work() {
#ifdef __linux__
    // A burst of yescrypt runs would take the cores from the threads that
    // serve the room; a lower priority (Linux sets it per thread) lets those
    // threads run first whenever they wake. Best effort: a failure leaves it as it was.
    errno = 0;
    const int nice_now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(nice_now + WORKER_NICENESS, 19));
#endif
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            auto woken = [this] { return stopping_ || !queue_.empty(); };
            if (idle_exit_.count() == 0)
                wake_.wait(lock, woken);
            else if (!wake_.wait_for(lock, idle_exit_, woken)) {
                // Idle long enough: this worker leaves; the last to leave
                // tells the owner, who joins them and trims the heap.
                --idle_;
                --running_;
                gone_.push_back(pthread_self());
                const bool last = running_ == 0;
                lock.unlock();
                if (last)
                    post_([owner = owner_, self = this] {
                        if (!owner->stopped) self->all_left();
                    });
                return;
            }
            if (stopping_) return;
            --idle_;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        Outcome outcome = job.work();
        job.work = nullptr;  // its copy of the password goes now, on this thread
        // The owner's state travels with the message: after stop() it is
        // marked stopped, and `this` is not touched.
        {
            // Idle again before the owner hears: its next job needs no new worker.
            std::lock_guard<std::mutex> lock(mutex_);
            ++idle_;
        }
        post_([owner = owner_, self = this, id = job.id, outcome = std::move(outcome)]() mutable {
            if (!owner->stopped) self->finished(id, std::move(outcome));
        });
    }
}

}  // namespace wg
