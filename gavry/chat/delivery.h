// Room membership and delivery of the output buffer to users.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int16_t AUCTION_CHANNEL = -2;
inline constexpr std::size_t CLIENT_LINE_SIZE = 4096;

extern int16_t chat_module;
extern char client_app_name[8];
extern int16_t client_style;
extern char client_line_buffer[CLIENT_LINE_SIZE];

int16_t in_auction_room(int16_t channel);
void broadcast_to_room();
void deliver_to_channel(int16_t channel);
void send_client_line(int16_t channel);
