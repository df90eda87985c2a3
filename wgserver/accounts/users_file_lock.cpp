// The writers' lock on the user file: an exclusive flock on FILE.lock, held
// for the span of one change, by the live server and `wgserver user` alike.
#include "wgserver/accounts/users_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wg {

UsersFileLock::~UsersFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool UsersFileLock::acquire(const std::filesystem::path& file, std::string& error) {
    std::string lock = file.string() + ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error = "cannot open the lock file " + lock + ": " + std::strerror(errno);
        return false;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error = "cannot lock " + lock + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace wg
