// Input interception and command parsing.
#pragma once

#include <cstdint>

#include "gavry/host/host.h"

struct CommandEntry {
    const char* name;
    void (*handler)();
    int16_t operator_only;
};

extern const CommandEntry command_table[4];
extern const CommandEntry* matched_entry;
extern HostClientHandler saved_client_handler;

int16_t text_interceptor();
int16_t client_interceptor(const HostClientMessage* message, int16_t channel, const char* text);
// The client path with the former handler to pass other messages on to.
int16_t intercept_client_message(const HostClientMessage* message, int16_t channel, const char* text,
                                 HostClientHandler former);
int16_t parse_auction_line();
const CommandEntry* find_command(const char* word, const CommandEntry* table, int16_t count);
int16_t run_table_command();
int16_t command_allowed();
int16_t help_command();
int16_t auction_command();
