// Which I/O thread takes each new connection: few threads for a small room, every thread for a big one.
#include "wgserver/net/io_dealer.h"

namespace wg::live {

std::size_t IoDealer::deal(std::span<const std::size_t> held) {
    if (held.empty()) return 0;
    if (in_use_ > held.size()) in_use_ = held.size();
    std::size_t least = 0;
    for (std::size_t i = 1; i < in_use_; ++i)
        if (held[i] < held[least]) least = i;
    if (in_use_ == 0 || (held[least] >= fill_ && in_use_ < held.size())) return in_use_++;
    return least;
}

}  // namespace wg::live
