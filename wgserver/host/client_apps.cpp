// The client/server application table, the incoming message record and the
// outgoing header and text buffers.
#include "wgserver/host/client_apps.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "wgserver/host/host_core.h"
#include "wgserver/text/ascii.h"

namespace wg {

namespace {

// Entry I's own handler: so that a message handed to one entry's former
// handler shows which entry's handler it reached.
template <std::size_t I>
int16_t own_app_handler(const HostClientMessage* message, int16_t channel, const char* text) {
    return active_host().app_received(I, message, channel, text);
}

template <std::size_t... I>
constexpr auto make_own_handlers(std::index_sequence<I...>) {
    return std::array<HostClientHandler, sizeof...(I)>{&own_app_handler<I>...};
}

constexpr auto OWN_HANDLERS = make_own_handlers(std::make_index_sequence<ClientApps::MAX_APPS>{});

}  // namespace

void ClientApps::configure(const std::vector<std::string>& names) {
    const std::size_t count = std::min(names.size(), MAX_APPS);
    names_.clear();
    table_.assign(count * CLIENT_APP_ENTRY_SIZE, 0);
    for (std::size_t i = 0; i < count; ++i) {
        names_.push_back(names[i].substr(0, MAX_NAME));
        unsigned char* entry = table_.data() + i * CLIENT_APP_ENTRY_SIZE;
        std::memcpy(entry, names_.back().data(), names_.back().size());
        set_client_app_handler(entry, OWN_HANDLERS[i]);
    }
}

std::optional<std::size_t> ClientApps::find(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return i;
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (equal_ignoring_case(names_[i], name)) return i;
    }
    return std::nullopt;
}

HostClientHandler ClientApps::handler(std::size_t index) const {
    return client_app_handler(table_.data() + index * CLIENT_APP_ENTRY_SIZE);
}

}  // namespace wg
