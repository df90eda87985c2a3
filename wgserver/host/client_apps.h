// The client/server application table, the incoming message record and the
// outgoing header and text buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gavry/host/host.h"

// An incoming client/server message, as handlers receive it (opaque to modules).
struct HostClientMessage {
    std::string kind;
    std::string text;
    int16_t channel = -1;
};

namespace wg {

class ClientApps {
public:
    // Each entry has a handler of its own; this many exist.
    static constexpr std::size_t MAX_APPS = 32;
    static constexpr std::size_t MAX_NAME = CLIENT_APP_NAME_SIZE - 1;

    // Lays out the table: one entry a name, in this order, each with its own
    // handler. Names longer than MAX_NAME are cut; entries past MAX_APPS dropped.
    void configure(const std::vector<std::string>& names);

    unsigned char* table() { return table_.empty() ? nullptr : table_.data(); }
    int16_t count() const { return static_cast<int16_t>(names_.size()); }
    const std::string& name(std::size_t index) const { return names_[index]; }
    // The entry named `name`: spelled exactly, else ignoring case.
    std::optional<std::size_t> find(std::string_view name) const;
    // The handler the entry holds now (a module may have replaced it).
    HostClientHandler handler(std::size_t index) const;

    ClientMessageHeader* header() { return &header_; }
    char* text() { return text_.data(); }

private:
    std::vector<unsigned char> table_;
    std::vector<std::string> names_;
    ClientMessageHeader header_{};
    std::array<char, HOST_CLIENT_TEXT_SIZE> text_{};
};

}  // namespace wg
