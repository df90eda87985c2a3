// Which thread a group of members belongs to, checked by debug builds and compiled out by release ones.
#pragma once

#include <cassert>

#ifndef NDEBUG
#include <atomic>
#include <thread>
#endif

namespace wg::live {

// The first check binds the checker to the calling thread; a check from any
// other thread then fails. Bound lazily, so that an object made on one
// thread and handed to the loop it lives on is checked against that loop.
class SequenceChecker {
public:
#ifdef NDEBUG
    bool on_own_thread() const { return true; }
    void detach() {}
#else
    SequenceChecker() = default;
    // A copy is a new object: unbound until its first check.
    SequenceChecker(const SequenceChecker&) {}
    SequenceChecker& operator=(const SequenceChecker&) { return *this; }

    bool on_own_thread() const {
        std::thread::id owner{};
        const std::thread::id self = std::this_thread::get_id();
        return owner_.compare_exchange_strong(owner, self) || owner == self;
    }
    // The next check binds again (the loop that owns the object changed).
    void detach() { owner_.store(std::thread::id{}); }

private:
    mutable std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace wg::live

// In a member of the group `checker` guards: asserts that this is its thread.
#define WG_ON_THREAD(checker) assert((checker).on_own_thread())
