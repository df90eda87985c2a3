// The writers' lock on the user file: an exclusive flock on FILE.lock, held
// for the span of one change, by the live server and `wgserver user` alike.
#pragma once

#include <filesystem>
#include <string>

namespace wg {

class UsersFileLock {
public:
    UsersFileLock() = default;
    UsersFileLock(const UsersFileLock&) = delete;
    UsersFileLock& operator=(const UsersFileLock&) = delete;
    ~UsersFileLock();  // releases the lock

    // Waits for the lock on `file`.lock (made, mode 0600, when missing).
    bool acquire(const std::filesystem::path& file, std::string& error);

private:
    int fd_ = -1;
};

}  // namespace wg
