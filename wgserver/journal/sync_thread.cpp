// The journal's sync thread: fdatasync off the host thread, answered by messages.
#include "wgserver/journal/sync_thread.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace wg::journal {

SyncThread::SyncThread(Post to_host) : to_host_(std::move(to_host)), thread_([this] { run(); }) {}

SyncThread::~SyncThread() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SyncThread::sync(int fd, Done done) {
    WG_ON_THREAD(host_thread_);
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(Request{fd, std::move(done)});
    }
    wake_.notify_one();
}

void SyncThread::run() {
    WG_ON_THREAD(sync_thread_);
    std::vector<Request> taken;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing is left to sync
            taken.swap(queue_);
        }
        // One sync for every request of the same file that came meanwhile:
        // each covers all that was written before it was asked for.
        auto answers = std::make_shared<std::vector<std::pair<Done, std::string>>>();
        std::size_t first = 0;
        while (first < taken.size()) {
            std::size_t end = first;
            while (end < taken.size() && taken[end].fd == taken[first].fd) ++end;
            std::string error;
            int result;
            do result = ::fdatasync(taken[first].fd);
            while (result != 0 && errno == EINTR);
            if (result != 0) error = std::strerror(errno);
            for (std::size_t i = first; i < end; ++i) answers->emplace_back(std::move(taken[i].done), error);
            first = end;
        }
        taken.clear();
        to_host_([answers] {
            for (auto& [done, error] : *answers) done(error);
        });
    }
}

}  // namespace wg::journal
