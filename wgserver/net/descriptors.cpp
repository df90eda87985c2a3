// File descriptors: the process's limit raised and checked against the
// connection limits at start, a few held back for accept() and a sale to
// fall back on, and a watch for a limit lowered under the running server.
#include "wgserver/net/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>

#include "wgserver/net/console.h"

namespace wg::live {

// Keeps the server working when file descriptors run low. fit_descriptor_limit() raises the soft
// limit and checks the connection settings against it; DescriptorReserve holds spares that
// turn_away() uses one at a time and that lend_if_short() and take_back() give up and reopen
// around a host call. DescriptorWatch counts the free ones on a timer and sets the reserve's
// short_ flag, which turn_away() also raises.
bool fit_descriptor_limit(std::size_t connections, const std::string& what, std::string& error) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;  // nothing known to check against
    if (limit.rlim_cur < limit.rlim_max) {
        // Changed in a copy, so that when setrlimit refuses, the check below still uses the limit
        // in force.
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // An unlimited hard limit is not a number setrlimit takes for descriptors.
        if (raised.rlim_cur == RLIM_INFINITY) raised.rlim_cur = 1 << 20;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const std::size_t needed = connections + OWN_DESCRIPTORS;
    // An exact fit passes: with a limit of 1024 and 64 for the server, 960 connections are
    // accepted and 961 are not.
    if (limit.rlim_cur != RLIM_INFINITY && needed > limit.rlim_cur) {
        error = "the descriptor limit is " + std::to_string(limit.rlim_cur) + " (ulimit -n), but " + what + " need " +
                std::to_string(connections) + " and the server's own files " + std::to_string(OWN_DESCRIPTORS) +
                ": raise the limit or lower the connection limits";
        return false;
    }
    return true;
}

namespace {

int open_spare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

constexpr auto WATCH_INTERVAL = std::chrono::seconds(1);

}  // namespace

DescriptorReserve::DescriptorReserve() {
    for (int& fd : spares_) fd = open_spare();
}

DescriptorReserve::~DescriptorReserve() {
    for (int fd : spares_)
        if (fd >= 0) ::close(fd);
}

bool DescriptorReserve::out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

std::size_t DescriptorReserve::turn_away(int listener) {
    short_ = true;  // until the watch finds room again
    // Frees one number for accept4; each connection accepted is closed again, so this one spare
    // serves the whole loop.
    if (spares_[0] >= 0) ::close(spares_[0]);
    spares_[0] = -1;
    std::size_t turned = 0;
    // Bounded: the loop must get back to its other work.
    for (; turned < 64; ++turned) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Usually the queue is empty, as the listener does not block; any other error ends the
        // loop too.
        if (fd < 0) break;
        ::close(fd);
    }
    // May fail and leave -1; a later lend_if_short() and take_back() pair tries again.
    spares_[0] = open_spare();
    return turned;
}

void DescriptorReserve::lend_if_short() {
    if (!short_) {
        // A limit lowered since the watch last looked: none free below it now.
        int probe = ::fcntl(spares_[0], F_DUPFD_CLOEXEC, 0);
        if (probe >= 0) {
            ::close(probe);
            return;
        }
        // EBADF means spare 0 is itself missing after a failed reopening, which counts as short;
        // other errors say nothing about room.
        if (errno != EMFILE && errno != EBADF) return;
    }
    for (int& fd : spares_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    lent_ = true;
}

void DescriptorReserve::take_back() {
    if (!lent_) return;
    lent_ = false;
    // Only the missing ones are opened; one that fails stays -1 until the next round.
    for (int& fd : spares_)
        if (fd < 0) fd = open_spare();
}

std::optional<std::size_t> free_descriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    DIR* dir = ::opendir("/proc/self/fd");
    // Having no descriptor for the directory is itself the answer: none is free.
    if (!dir) return errno == EMFILE || errno == ENFILE ? std::optional<std::size_t>(0) : std::nullopt;
    std::size_t below = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // Descriptors numbered at or above a lowered limit are still open but take no room below
        // it, so they are not counted.
        if (std::strtoul(entry->d_name, nullptr, 10) < limit.rlim_cur) ++below;
    }
    ::closedir(dir);
    if (below > 0) --below;  // the directory's own
    // The test keeps the unsigned subtraction from wrapping round.
    return below >= limit.rlim_cur ? 0 : limit.rlim_cur - below;
}

void DescriptorWatch::start() {
    timer_.expires_after(WATCH_INTERVAL);
    timer_.async_wait([this](const boost::system::error_code& ec) {
        // stop() cancels the wait, which ends here with an error, so the timer is not armed again.
        if (ec) return;
        look();
        start();
    });
}

void DescriptorWatch::stop() { timer_.cancel(); }

void DescriptorWatch::look() {
    std::optional<std::size_t> free = free_descriptors();
    // With no count to go by, the last finding stands in both flags.
    if (!free) return;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // With a limit of 256, 240 in use leave 16 and that is not short; 241 leave 15 and it is.
    const bool short_now = *free < SHORT_OF_DESCRIPTORS;
    if (short_now && !short_)
        console_line("wgserver", "WARNING: only " + std::to_string(*free) +
                                     " file descriptors are free below the limit of " + std::to_string(limit.rlim_cur) +
                                     " (ulimit -n); new connections are turned away while none is free, and " +
                                     std::to_string(DescriptorReserve::SPARES) +
                                     " kept in reserve go to the sales log and the mail. Raise the limit, or lower "
                                     "--max-connections and --web-max-connections.");
    else if (!short_now && short_)
        console_line("wgserver", "file descriptors: " + std::to_string(*free) + " free again below the limit of " +
                                     std::to_string(limit.rlim_cur));
    short_ = short_now;
    // Set at every look, not just on a change, as this is what clears the flag turn_away() raised.
    reserve_.set_short(short_now);
}

}  // namespace wg::live
