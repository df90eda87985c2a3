// Which I/O thread takes each new connection: few threads for a small room, every thread for a big one.
#pragma once

#include <cstddef>
#include <span>

namespace wg::live {

// An I/O thread's first connection touches the memory it keeps from then on
// (its heap arena, read and gathering buffers, stack pages), so a room of a
// few dozen members is kept to few threads: another thread is put to use
// only once every thread in use holds `fill` connections. Among the threads
// in use, the least loaded takes the connection (the first of equals), so
// that a big room is spread evenly and one that shrank is filled up again
// before a thread is woken. A thread once in use stays in use.
class IoDealer {
public:
    explicit IoDealer(std::size_t fill) : fill_(fill > 0 ? fill : 1) {}

    // The index of the thread for the next connection, from the connections
    // each thread holds now (one entry a thread, at least one).
    std::size_t deal(std::span<const std::size_t> held);
    std::size_t in_use() const { return in_use_; }

private:
    std::size_t fill_;
    std::size_t in_use_ = 0;
};

}  // namespace wg::live
