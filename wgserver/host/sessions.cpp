// Channels and their sessions, and the current channel.
#include "wgserver/host/sessions.h"

#include <algorithm>
#include <cstring>

namespace wg {

// A negative count becomes 0, which leaves no channel in range.
Sessions::Sessions(int16_t channels) : channels_(static_cast<std::size_t>(std::max<int16_t>(channels, 0))) {}

void Sessions::open(int16_t channel, std::string_view user_id, const SessionOptions& options) {
    if (!in_range(channel)) return;
    Channel& c = channels_[channel];
    c.active = true;
    c.options = options;
    // Starts from a blank record, so nothing from an earlier session on this channel carries over,
    // even if that one was never closed.
    c.record = HostSession{};
    c.record.flags = options.flags;
    c.record.module = 0;
    c.record.substate = 0;
    const std::size_t length = std::min(user_id.size(), HOST_USER_ID_SIZE - 1);
    std::memcpy(c.record.user_id, user_id.data(), length);
    c.record.user_id[length] = '\0';
}

void Sessions::close(int16_t channel) {
    if (!in_range(channel)) return;
    // Resets the options along with the record; from here record() answers with the shared blank
    // one.
    channels_[channel] = Channel{};
}

HostSession* Sessions::record(int16_t channel) {
    if (active(channel)) return &channels_[channel].record;
    zero_ = HostSession{};
    return &zero_;
}

void Sessions::set_access(int16_t channel, bool access) {
    // The change lasts for this session only, since open() overwrites all options.
    if (active(channel)) channels_[channel].options.access = access;
}

}  // namespace wg
