// What the browser endpoint's listener and its sessions share: the settings,
// the backend, the session tokens, the connection counts, and the sessions
// to end when the server stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "wgserver/web/lot_pictures.h"
#include "wgserver/web/origin_check.h"
#include "wgserver/web/session_tokens.h"
#include "wgserver/web/web_backend.h"
#include "wgserver/web/web_settings.h"

namespace wg::web {

struct WebShared {
    WebShared(WebSettings s, WebBackend& b) : settings(std::move(s)), backend(b), pictures(settings.pictures_dir) {}

    WebSettings settings;
    WebBackend& backend;
    SessionTokens tokens;
    OriginPolicy origin_policy;
    LotPictures pictures;
    std::filesystem::path root;
    std::size_t connections = 0;
    std::map<std::string, std::size_t> per_address;
    std::map<uint64_t, std::weak_ptr<WebClient>> sessions;   // for stop()
    uint64_t next_id = 1;
    bool stopping = false;
};

// Counts a connection against the limits for as long as it lives; moves from
// the HTTP session to the WebSocket session it becomes.
class ConnectionSlot {
public:
    ConnectionSlot() = default;
    ConnectionSlot(std::shared_ptr<WebShared> shared, std::string address)
        : shared_(std::move(shared)), address_(std::move(address)) {
        ++shared_->connections;
        ++shared_->per_address[address_];
    }
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : shared_(std::move(other.shared_)), address_(std::move(other.address_)) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (!shared_) return;
        --shared_->connections;
        auto it = shared_->per_address.find(address_);
        if (it != shared_->per_address.end() && --it->second == 0) shared_->per_address.erase(it);
    }
    const std::string& address() const { return address_; }

private:
    std::shared_ptr<WebShared> shared_;
    std::string address_;
};

}  // namespace wg::web
