// What the browser endpoint's listener and its connections share: on the host
// thread the settings, the backend, the session tokens, the connection
// counts, the connections not logged on yet and every connection's handle;
// on every thread the files served and the page's origin policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "wgserver/web/session_tokens.h"
#include "wgserver/web/web_backend.h"
#include "wgserver/web/web_settings.h"
#include "wgserver/webio/web_site.h"

namespace wg::web {

class PageClient;

// The host thread's.
struct WebShared {
    WebShared(WebSettings s, WebBackend& b)
        : settings(std::move(s)),
          backend(b),
          site(std::make_shared<WebSite>(settings.pictures_dir, settings.max_queue, settings.input_rate)) {}

    WebSettings settings;
    WebBackend& backend;
    SessionTokens tokens;
    FrameOnce frames;
    // A room's message numbered once for the edges' pages that get it.
    live::SharedText numbered(const live::SharedText& text, uint64_t& n);
    live::SharedText numbered_source, numbered_text;
    uint64_t last_n = 0;
    std::shared_ptr<WebSite> site;
    std::size_t connections = 0;
    std::map<std::string, std::size_t> per_address;
    std::map<uint64_t, std::shared_ptr<PageClient>> clients;  // every connection's handle, by id
    uint64_t next_id = 1;
    bool stopping = false;

    // Connections not logged on yet (HTTP requests, and page sockets before
    // the log-on), oldest first, each with what closes it.
    struct Pending {
        std::string address;
        std::function<void()> evict;
    };
    std::map<uint64_t, Pending> pending;
    uint64_t next_pending = 1;

    // The endpoint is full: closes the oldest pending connection of the
    // address that has the most of them, when that is more than `address`
    // has, so that hosts holding many connections at the log-on cannot keep
    // a new one out. False when there is none to close.
    bool make_room(const std::string& address);
};

// A connection's place among those not logged on yet: its entry in
// WebShared::pending and, once it is a page socket, its address's count
// (shared with telnet's, PendingLogons). Held by the connection's handle;
// given back at log-on or when the connection goes.
class PendingPlace {
public:
    PendingPlace() = default;
    PendingPlace(std::shared_ptr<WebShared> shared, std::string address);
    // The page socket's place among its address's pending log-ons.
    void hold(live::PendingLogons::Slot slot) { slot_ = std::move(slot); }
    PendingPlace(PendingPlace&& other) noexcept { *this = std::move(other); }
    PendingPlace& operator=(PendingPlace&& other) noexcept;
    PendingPlace(const PendingPlace&) = delete;
    PendingPlace& operator=(const PendingPlace&) = delete;
    ~PendingPlace() { release(); }

    // What closes the connection when room must be made (its owner's).
    void on_evict(std::function<void()> evict);
    void release();
    explicit operator bool() const { return shared_ != nullptr; }

private:
    std::shared_ptr<WebShared> shared_;
    uint64_t id_ = 0;
    live::PendingLogons::Slot slot_;
};

// Counts a connection against the limits for as long as it lives.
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
