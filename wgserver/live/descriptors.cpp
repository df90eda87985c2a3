// File descriptors: the process's limit raised and checked against the
// connection limits at start, and one held back for accept() to fall back on.
#include "wgserver/live/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace wg::live {

bool fit_descriptor_limit(std::size_t connections, const std::string& what, std::string& error) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;   // nothing known to check against
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // An unlimited hard limit is not a number setrlimit takes for descriptors.
        if (raised.rlim_cur == RLIM_INFINITY) raised.rlim_cur = 1 << 20;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const std::size_t needed = connections + OWN_DESCRIPTORS;
    if (limit.rlim_cur != RLIM_INFINITY && needed > limit.rlim_cur) {
        error = "the descriptor limit is " + std::to_string(limit.rlim_cur) + " (ulimit -n), but " + what +
                " need " + std::to_string(connections) + " and the server's own files " +
                std::to_string(OWN_DESCRIPTORS) + ": raise the limit or lower the connection limits";
        return false;
    }
    return true;
}

DescriptorReserve::DescriptorReserve() { spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

DescriptorReserve::~DescriptorReserve() {
    if (spare_ >= 0) ::close(spare_);
}

bool DescriptorReserve::out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

std::size_t DescriptorReserve::turn_away(int listener) {
    if (spare_ >= 0) ::close(spare_);
    spare_ = -1;
    std::size_t turned = 0;
    // Bounded: the loop must get back to its other work.
    for (; turned < 64; ++turned) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        ::close(fd);
    }
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return turned;
}

}  // namespace wg::live
