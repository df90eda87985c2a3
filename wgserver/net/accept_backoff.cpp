// Accepting again after a failed accept (out of descriptors and the like): a
// pause before the next try, so that a listener does not spin on an error
// that lasts, and one console line for each burst of failures.
#include "wgserver/net/accept_backoff.h"

#include "wgserver/net/console.h"

namespace wg::live {

void AcceptBackoff::failed(const boost::system::error_code& error, std::function<void()> retry) {
    if (!failing_) console_line("accepting a " + what_ + " connection: " + error.message());
    failing_ = true;
    timer_.expires_after(PAUSE);
    timer_.async_wait([retry = std::move(retry)](const boost::system::error_code& ec) {
        if (!ec) retry();
    });
}

}  // namespace wg::live
