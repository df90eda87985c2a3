// Client/server messages: the entries' own handlers, replies, sends.
#include "wgserver/host/host_core.h"

#include "wgserver/text/fixed_field.h"

namespace wg {

int16_t Host::app_received(std::size_t app_index, const HostClientMessage* message, int16_t channel, const char* text) {
    // Handlers exist for all MAX_APPS entries but the table may be shorter: with 3 names, index 3
    // returns 0 here, before name() would index past the end unchecked.
    if (app_index >= static_cast<std::size_t>(apps_.count())) return 0;
    frontend_.csapp(apps_.name(app_index), channel, message != nullptr ? message->kind : "",
                    text != nullptr ? text : "");
    return 1;
}

int16_t Host::client_reply() {
    frontend_.client_reply(sessions_.current());
    return 1;
}

int16_t Host::client_accepts(int16_t channel) { return sessions_.active(channel) && !sessions_.busy(channel) ? 1 : 0; }

int16_t Host::client_send(int16_t channel, const ClientMessageHeader* header, const char* text) {
    if (!sessions_.active(channel)) {
        warn("host_client_send: channel " + std::to_string(channel) + " has no session; nothing was sent");
        return 0;
    }
    // A null header is sent as three empty fields, a null text as an empty one.
    const ClientMessageHeader empty{};
    const ClientMessageHeader& h = header != nullptr ? *header : empty;
    const std::string_view sent = text != nullptr ? text : "";
    if (!frontend_.carries_messages()) {
        frontend_.client(channel, field_text(h.app_name), field_text(h.kind), field_text(h.recipient), sent);
        return 1;
    }
    // Call this once a send, in sending order: it moves the channel's search position on. If
    // "HelloWorld" goes out as "Hello" then "World", the second search starts at 5. The pointers
    // returned lead into formatted_'s own records, which a later add or clear invalidates.
    const auto messages = formatted_.carried(channel, output_.pointers()->start, output_.text(), sent);
    frontend_.client_carrying(channel, field_text(h.app_name), field_text(h.kind), field_text(h.recipient), sent,
                              messages);
    return 1;
}

}  // namespace wg
