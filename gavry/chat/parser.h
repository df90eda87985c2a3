// Command parsing: help, AUCTION and the table commands.
#pragma once

#include <cstdint>

#include "gavry/host/host.h"

// Ties command words to their handlers and declares the parser, whose entry point,
// parse_auction_line, returns 1 for a line it takes and 0 for chat.
struct CommandEntry {
    const char* name;
    void (*handler)();
    int16_t operator_only;
};

extern const CommandEntry COMMAND_TABLE[10];
extern const CommandEntry* matched_entry;

int16_t parse_auction_line();
const CommandEntry* find_command(const char* word, const CommandEntry* table, int16_t count);
int16_t run_table_command();
int16_t command_allowed();
int16_t help_command();
int16_t auction_command();
