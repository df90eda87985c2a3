// Channels and their sessions, and the current channel.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "gavry/host/host.h"

namespace wg {

struct SessionOptions {
    uint32_t flags = 0;
    bool access = true;  // host_access_check(3) answers 1
    bool busy = false;   // host_client_accepts answers 0
};

class Sessions {
public:
    explicit Sessions(int16_t channels);

    int16_t count() const { return static_cast<int16_t>(channels_.size()); }
    bool in_range(int16_t channel) const { return channel >= 0 && channel < count(); }
    bool active(int16_t channel) const { return in_range(channel) && channels_[channel].active; }

    // A session begins in the host's menu (module 0) with sub-state 0. The
    // user id is cut to HOST_USER_ID_SIZE - 1 characters.
    void open(int16_t channel, std::string_view user_id, const SessionOptions& options);
    void close(int16_t channel);

    // The session's record; for a channel outside the range or without a
    // session, a record of zeros (made zero again at every call, whatever a
    // caller wrote into it).
    HostSession* record(int16_t channel);
    bool access(int16_t channel) const { return active(channel) && channels_[channel].options.access; }
    bool busy(int16_t channel) const { return active(channel) && channels_[channel].options.busy; }
    void set_access(int16_t channel, bool access);

    // -1 when no channel is current.
    int16_t current() const { return current_; }
    void set_current(int16_t channel) { current_ = in_range(channel) ? channel : int16_t{-1}; }

private:
    struct Channel {
        bool active = false;
        SessionOptions options;
        HostSession record{};
    };

    std::vector<Channel> channels_;
    HostSession zero_{};
    int16_t current_ = -1;
};

}  // namespace wg
