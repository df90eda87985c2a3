// Room membership and delivery of the output buffer to users.
#include "gavry/chat/delivery.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "gavry/host/host.h"
#include "gavry/shell/messages.h"
#include "gavry/shell/text.h"

int16_t chat_module;
char client_app_name[8];
int16_t client_style;
char client_line_buffer[CLIENT_LINE_SIZE];

namespace {

constexpr const char* SENDER_NAME = "Auctioneer";
constexpr const char* SENDER_FORMAT_STYLE0 = "%s\t";
constexpr const char* SENDER_FORMAT_STYLE1 = "0\t%s\t\t";
constexpr const char* KIND_STYLE0 = "nmtalk";
constexpr const char* KIND_STYLE1 = "message";
constexpr std::size_t SENDER_PREFIX_SIZE = 31;  // 30 characters and NUL
constexpr int16_t CLIENT_WHAT = 3;
constexpr char MODULE_LINE_END = '\r';

// The most output text one client message carries: the message text (sender
// prefix and output) fits client_line_buffer, and the output part fits the
// host's client text buffer.
std::size_t chunk_limit(std::size_t prefix_length) {
    const std::size_t line_room = CLIENT_LINE_SIZE - 1 - prefix_length;
    const std::size_t host_room = HOST_CLIENT_TEXT_SIZE - 1;
    return line_room < host_room ? line_room : host_room;
}

// Where the next client message's part of `text` ends: all of it when it fits,
// else after the last line end within the limit, else hard at the limit.
std::size_t chunk_length(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    const std::size_t line_end = text.substr(0, limit).rfind(MODULE_LINE_END);
    return line_end != std::string_view::npos ? line_end + 1 : limit;
}

// The sender prefix of the current style, bounded to 30 characters.
std::size_t format_sender(char (&sender)[SENDER_PREFIX_SIZE]) {
    std::snprintf(sender, sizeof sender, client_style == 0 ? SENDER_FORMAT_STYLE0 : SENDER_FORMAT_STYLE1, SENDER_NAME);
    return std::strlen(sender);
}

// One part of the output text as one client message: the header filled in,
// the sender put ahead of the part, and the message sent when the channel
// takes client messages.
void send_client_part(int16_t channel, std::string_view part, const char* sender) {
    ClientMessageHeader* header = host_client_header();
    copy_field(header->prefix, text_or_empty(host_client_prefix()));
    copy_field(header->app_name, client_app_name);
    header->zero_byte = 0;
    client_line_buffer[0] = '\0';

    char* client_text = host_client_text();
    client_text[0] = '\0';
    copy_bounded(client_text, HOST_CLIENT_TEXT_SIZE, part);

    copy_field(header->kind, client_style == 0 ? KIND_STYLE0 : KIND_STYLE1);
    copy_bounded(client_line_buffer, SENDER_PREFIX_SIZE, sender);
    append_bounded(client_line_buffer, CLIENT_LINE_SIZE, client_text);

    copy_field(header->recipient, text_or_empty(host_user_id(channel)));
    if (host_client_accepts(channel, CLIENT_WHAT) != 0) {
        host_client_send(channel, client_app_name, CLIENT_WHAT, header, -1, client_line_buffer, 0, 0);
    }
}

}  // namespace

int16_t in_auction_room(int16_t channel) {
    if (channel < 0 || channel >= host_channel_count()) return 0;
    const HostSession* session = host_session(channel);
    if ((session->flags & HOST_FLAG_CLIENT) != 0) return 1;
    return session->module == chat_module && session->substate == AUCTION_CHANNEL ? 1 : 0;
}

void broadcast_to_room() {
    host_format_message(LINEEND);
    const int16_t channels = host_channel_count();
    for (int16_t channel = 0; channel < channels; ++channel) {
        if (in_auction_room(channel)) deliver_to_channel(channel);
    }
    host_clear_output();
}

void deliver_to_channel(int16_t channel) {
    if ((host_session(channel)->flags & HOST_FLAG_CLIENT) != 0) {
        send_client_line(channel);
    } else {
        host_send_output(channel);
    }
}

void send_client_line(int16_t channel) {
    // Output longer than one client message can carry goes out as several,
    // split at the module's line ends; a short one is one message, also empty.
    char sender[SENDER_PREFIX_SIZE];
    const std::size_t limit = chunk_limit(format_sender(sender));
    std::string_view text = text_or_empty(host_output_pointers()->start);
    do {
        const std::size_t length = chunk_length(text, limit);
        send_client_part(channel, text.substr(0, length), sender);
        text.remove_prefix(length);
    } while (!text.empty());
}
