// Input interception: the teleconference's input routine and the client chat
// applications' message handlers, as the hook-up replaces them.
#include "gavry/chat/interceptors.h"

#include "gavry/chat/delivery.h"
#include "gavry/chat/parser.h"
#include "gavry/shell/messages.h"
#include "gavry/shell/startup.h"
#include "gavry/shell/text.h"

namespace {

constexpr const char* KIND_TALK = "sau:talk";
constexpr const char* KIND_SEND_TALK = "sau:sndtalk";
constexpr const char* REPLY_OK = "ok";

}  // namespace

HostClientHandler saved_client_handler;

int16_t text_interceptor() {
    // The sub-state first: a line typed outside the auction room is never parsed.
    if (host_current_session()->substate == AUCTION_CHANNEL && parse_auction_line() != 0) {
        host_select_messages(message_file);
        host_format_message(LINEEND);
        host_send_output(host_current_channel());
        host_clear_output();
        return 1;
    }
    const HostInputRoutine chat_input = host_module_table()[own_module]->input;
    return chat_input != nullptr ? chat_input() : static_cast<int16_t>(0);
}

int16_t intercept_client_message(const HostClientMessage* message, int16_t channel, const char* text,
                                 HostClientHandler former) {
    const char* kind = text_or_empty(host_client_kind(message));
    if (equals_ignore_case(kind, KIND_TALK) || equals_ignore_case(kind, KIND_SEND_TALK)) {
        // Cut to the input line's capacity, never written past it.
        copy_bounded(host_input_line(), HOST_INPUT_SIZE, text_or_empty(text));
        host_parse_input();
        if (parse_auction_line() != 0) {
            deliver_to_channel(host_current_channel());
            return host_client_reply(1, -1, REPLY_OK, 0, 0);
        }
    }
    return former != nullptr ? former(message, channel, text) : static_cast<int16_t>(0);
}

int16_t client_interceptor(const HostClientMessage* message, int16_t channel, const char* text) {
    return intercept_client_message(message, channel, text, saved_client_handler);
}
