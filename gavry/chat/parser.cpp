// Command parsing: help, AUCTION and the table commands.
#include "gavry/chat/parser.h"

#include <cstring>

#include "gavry/chat/delivery.h"
#include "gavry/engine/absentee.h"
#include "gavry/engine/commands.h"
#include "gavry/engine/desk.h"
#include "gavry/shell/messages.h"
#include "gavry/shell/options.h"
#include "gavry/shell/startup.h"
#include "gavry/shell/text.h"

// Sorted by name: find_command's binary search relies on the order.
const CommandEntry COMMAND_TABLE[10] = {
    {"bid", bid_command, 0},           {"current", current_command, 0}, {"debug", debug_command, 1},
    {"items", items_command, 0},       {"max", max_command, 0},         {"next", next_command, 1},
    {"pause", pause_command, 1},       {"resume", resume_command, 1},   {"retract", retract_command, 1},
    {"withdraw", withdraw_command, 1},
};

// Set by run_table_command for command_allowed to read; null after a word that names no command.
const CommandEntry* matched_entry;

namespace {

constexpr int16_t COMMAND_COUNT = static_cast<int16_t>(sizeof COMMAND_TABLE / sizeof COMMAND_TABLE[0]);
constexpr std::size_t SHORTEST_ABBREVIATION = 3;
constexpr int16_t TABLE_ACCESS = 3;
constexpr uint32_t OPERATOR_FLAGS = HOST_FLAG_OPERATOR | HOST_FLAG_SYSOP;

constexpr const char* WORD_HELP = "help";
constexpr const char* WORD_QUESTION = "?";
constexpr const char* WORD_AUCTION = "AUCTION";
constexpr const char* WORD_OFF = "off";
constexpr const char* WORD_ON = "on";
constexpr const char* WORD_START = "START";
constexpr const char* WORD_RELOAD = "RELOAD";

// The input line as typed, kept while the prefix character is stripped so that
// a line naming no table command goes back to the chat unchanged.
char typed_line[HOST_INPUT_SIZE];

bool is_operator() { return (host_current_session()->flags & OPERATOR_FLAGS) != 0; }

const char* word(int16_t index) { return text_or_empty(host_words()[index]); }

// The help names only what its reader may use: the desk's commands to
// operators, /max while absentee bids are on.
void auction_help() {
    format_with_character<AUCHELP_PREFIXES>(AUCHELP, prefix_arg());
    if (is_operator()) format_with_character<DESKHELP_PREFIXES>(DESKHELP, prefix_arg());
    if (options.absentee) format_with_character<MAXHELP_PREFIXES>(MAXHELP, prefix_arg());
}

// Parses again after putting the text back, so that the words match the line with its prefix.
void restore_typed_line() {
    copy_bounded(host_input_line(), HOST_INPUT_SIZE, typed_line);
    host_parse_input();
}

}  // namespace

// Returns 1 when the auction takes the line, with its reply left in the output buffer, and 0 when
// the line goes on to the chat. Help and AUCTION are tried first and so work without the prefix
// character.
int16_t parse_auction_line() {
    if (host_word_count() == 0) return 0;

    const int16_t channel = host_current_channel();
    if (channel >= 0 && channel < host_channel_count()) current_flags = &channel_flags[channel];

    if (equals_ignore_case(word(0), WORD_HELP) || equals_ignore_case(word(0), WORD_QUESTION)) return help_command();
    if (equals_ignore_case(word(0), WORD_AUCTION)) return auction_command();

    if (options.need_prefix && word(0)[0] != options.prefix_char) return 0;

    bool stripped = false;
    if (options.need_prefix) {
        host_rejoin_input();
        char* line = host_input_line();
        copy_bounded(typed_line, sizeof typed_line, line);
        // With '/' as the prefix, "/bid 50" becomes "bid 50". The ranges overlap, hence memmove,
        // and the extra 1 carries the NUL along.
        std::memmove(line, line + 1, std::strlen(line + 1) + 1);
        host_parse_input();
        stripped = true;
        // A prefix typed alone leaves no word for word(0) to read, so the line goes back to the
        // chat as it was.
        if (host_word_count() == 0) {
            restore_typed_line();
            return 0;
        }
    }

    host_select_messages(message_file);
    const int16_t taken = run_table_command();
    if (!taken && stripped) restore_typed_line();
    return taken;
}

// Binary search. For "cur" in the ten entries, mid 4 is "max", which sorts after it, so hi drops
// to 3; mid 1 is "current", equal in its first three letters, and is returned. The table's names
// must differ within three letters, or an abbreviation gets whichever is probed first.
const CommandEntry* find_command(const char* word_text, const CommandEntry* table, int16_t count) {
    std::size_t limit = std::strlen(word_text);
    // Comparing at least three characters makes the end of a shorter word count: "re" matches
    // neither "resume" nor "retract", while "res" and "ret" pick one each.
    if (limit < SHORTEST_ABBREVIATION) limit = SHORTEST_ABBREVIATION;
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int order = compare_ignore_case(word_text, table[mid].name, limit);
        if (order < 0) {
            if (mid == lo) return nullptr;
            hi = mid - 1;
        } else if (order > 0) {
            if (mid == hi) return nullptr;
            lo = mid + 1;
        } else {
            return &table[mid];
        }
    }
    return nullptr;
}

// Returns 1 even when the command is refused: the refusal is the reply, and the line stays out of
// the chat.
int16_t run_table_command() {
    matched_entry = find_command(word(0), COMMAND_TABLE, COMMAND_COUNT);
    if (matched_entry == nullptr) return 0;
    // Without absentee bids "max" is no command: the line is chat, as it always was.
    if (matched_entry->handler == max_command && !options.absentee) return 0;
    if (command_allowed()) matched_entry->handler();
    return 1;
}

// Needs matched_entry set. Access is tested before operator rights, so a user who lacks both reads
// NOACCESS.
int16_t command_allowed() {
    if (host_access_check(TABLE_ACCESS) == 0) {
        host_format_message(NOACCESS);
        return 0;
    }
    if (matched_entry->operator_only != 0 && !is_operator()) {
        host_format_message(OPERONLY);
        return 0;
    }
    return 1;
}

int16_t help_command() {
    host_select_messages(message_file);
    if (host_word_count() == 1) {
        // Delivered at once: the line goes on to the chat, whose own help follows.
        host_format_message(HELPLINE);
        deliver_to_channel(host_current_channel());
        // send_client_line does not empty the buffer, so it is cleared here before the chat
        // formats its own output.
        host_clear_output();
        return 0;
    }
    // Only "help auction" is taken; help on another topic is left to the chat.
    if (equals_ignore_case(word(1), WORD_AUCTION)) {
        auction_help();
        return 1;
    }
    return 0;
}

// START and RELOAD from anyone but an operator fall through to 0 and go to the chat as talk,
// unlike table commands, which answer with a refusal. An unknown second word does the same, so a
// sentence that opens with "auction" still reaches the room.
int16_t auction_command() {
    host_select_messages(message_file);
    if (host_word_count() < 2) {
        format_with_character<AUCUSAGE_PREFIXES>(AUCUSAGE, prefix_arg());
        return 1;
    }
    const char* second = word(1);
    if (equals_ignore_case(second, WORD_OFF)) {
        host_format_message(AUCOFF, prefix_arg());
        return 1;
    }
    if (equals_ignore_case(second, WORD_ON)) {
        host_format_message(AUCON, prefix_arg());
        return 1;
    }
    if (equals_ignore_case(second, WORD_HELP)) {
        auction_help();
        return 1;
    }
    if (equals_ignore_case(second, WORD_START) && is_operator()) {
        start_command();
        return 1;
    }
    if (equals_ignore_case(second, WORD_RELOAD) && is_operator()) {
        reload_command();
        return 1;
    }
    return 0;
}
