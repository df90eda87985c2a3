// One live server per data directory: an flock on a file there, held for the server's life.
#include "wgserver/live/server_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wg::live {

namespace {

// The pid written by the holder, or empty when the file does not say.
std::string holder_pid(int fd) {
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return {};
    std::string text(buf, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
    return text;
}

}  // namespace

std::optional<ServerLock> ServerLock::acquire(const std::filesystem::path& dir, std::string& error) {
    const std::filesystem::path path = file(dir);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            std::string pid = holder_pid(fd);
            error = "another wgserver (" + (pid.empty() ? std::string("pid unknown") : "pid " + pid) + ") is serving " +
                    dir.string() + "; stop it first, or give this one another --dir (" + path.string() + " is locked)";
        } else {
            error = "cannot lock " + path.string() + ": " + std::strerror(errno);
        }
        ::close(fd);
        return std::nullopt;
    }
    // Who holds it, for the next one to name; a failure here costs only that.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
        (void)written;
    }
    return ServerLock(fd);
}

ServerLock::~ServerLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

}  // namespace wg::live
