// One live server per data directory: an flock on a file there, held for the server's life.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wg::live {

// The lock is on DIR/wgserver.lock, which holds the pid of the server that
// has it. `wgserver user ...` does not take it (it locks the user file for
// each change instead), so accounts can be managed beside a running server.
// The kernel drops the lock when the process ends, however it ends.
class ServerLock {
public:
    static std::filesystem::path file(const std::filesystem::path& dir) { return dir / "wgserver.lock"; }

    // Takes the lock, or says in `error` which process holds it.
    static std::optional<ServerLock> acquire(const std::filesystem::path& dir, std::string& error);

    ServerLock(ServerLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ServerLock& operator=(ServerLock&&) = delete;
    ServerLock(const ServerLock&) = delete;
    ~ServerLock();

private:
    explicit ServerLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace wg::live
