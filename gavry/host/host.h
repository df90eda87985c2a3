// The boundary between wgserver and the modules it loads: every host operation
// a module may call and every record that crosses. The module includes nothing
// else of the host, and the host implements exactly what is declared here.
//
// Operations are linked by name with C linkage; the host exports them from its
// executable and resolves the module's references when it loads the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Sizes the host guarantees.

inline constexpr std::size_t HOST_INPUT_SIZE = 256;          // input line: 255 characters and NUL
inline constexpr int HOST_MAX_WORDS = 32;                    // words of a split input line
inline constexpr std::size_t HOST_OUTPUT_SIZE = 256 * 1024;  // the host's own output buffer
inline constexpr std::size_t HOST_CLIENT_TEXT_SIZE = 4096;   // host_client_text(): 4095 and NUL
inline constexpr std::size_t HOST_USER_ID_SIZE = 30;         // user ids: 29 characters and NUL
// Numbers cross as 16-bit integers: bids, lot numbers, option values, channel
// and sub-state numbers all lie in this range, and nothing wraps past it.
inline constexpr int16_t HOST_NUMBER_MAX = INT16_MAX;
inline constexpr int16_t HOST_NUMBER_MIN = INT16_MIN;

// ---------------------------------------------------------------------------
// Module records and routine slots. Every slot is called through its own type.

using HostLogonRoutine = int16_t (*)();   // slot 1: a user logs on
using HostInputRoutine = int16_t (*)();   // slot 2: a line typed in the module
using HostStatusRoutine = int16_t (*)();  // slots 3 to 8
using HostShutdownRoutine = void (*)();   // slot 9: shutdown
using HostChannelHook = void (*)();       // per-channel hook, with a channel current
using HostTimerRoutine = void (*)();      // one-shot timers

struct ModuleRecord {
    char name[25];             // display name, at most 24 characters
    HostLogonRoutine logon;    // slot 1
    HostInputRoutine input;    // slot 2
    HostStatusRoutine status;  // slot 3 (host_default_routine for most modules)
    HostStatusRoutine slot4;
    HostStatusRoutine slot5;
    HostStatusRoutine slot6;
    HostStatusRoutine slot7;
    HostStatusRoutine slot8;
    HostShutdownRoutine shutdown;  // slot 9
};

// ---------------------------------------------------------------------------
// Sessions. One record per channel; a channel without a session reads all zero.

inline constexpr uint32_t HOST_FLAG_OPERATOR = 0x00000008;
inline constexpr uint32_t HOST_FLAG_SYSOP = 0x00000040;
inline constexpr uint32_t HOST_FLAG_CLIENT = 0x00800000;  // client/server session
inline constexpr uint32_t HOST_FLAG_HIDDEN = 0x01000000;  // host-internal session (no log-on extras)

struct HostSession {
    uint32_t flags;
    int16_t module;    // number of the module the session is in (0: the host's menu)
    int16_t substate;  // the module's sub-state; the teleconference's channel number
    char user_id[HOST_USER_ID_SIZE];
};

// ---------------------------------------------------------------------------
// The output buffer. Text is appended at `position`, which always points at a
// NUL; the host never writes at or past `end` (one past the last usable byte).
// A module may redirect all four to buffers of its own and must restore them.

struct HostOutputPointers {
    char* work_area;
    char* start;
    char* position;
    char* end;
};

// ---------------------------------------------------------------------------
// Typed arguments for formatting. Message texts come from a file that a sysop
// edits while arguments come from users, so every argument carries its type
// and the host checks each conversion against it.

enum class HostArgKind : uint8_t { Integer, Character, Text };

struct HostArg {
    HostArgKind kind;
    int16_t integer;   // Integer; Character holds the character's code 0..255
    const char* text;  // Text (never null: the front passes "" for null)
};

// Marks a character argument (the prefix character) for the typed front.
struct HostChar {
    unsigned char code;
};

// ---------------------------------------------------------------------------
// Client/server messages.

struct HostClientMessage;  // opaque: an incoming message, read with host_client_kind

using HostClientHandler = int16_t (*)(const HostClientMessage* message, int16_t channel, const char* text);

// One entry of the client/server application table is 25 bytes: a 13-byte
// name field at its start and the handler reference at byte 13 (unaligned,
// so it is read and written with memcpy). The remaining bytes are the host's.
inline constexpr std::size_t CLIENT_APP_ENTRY_SIZE = 25;
inline constexpr std::size_t CLIENT_APP_NAME_SIZE = 13;
inline constexpr std::size_t CLIENT_APP_HANDLER_OFFSET = 13;
static_assert(CLIENT_APP_HANDLER_OFFSET + sizeof(HostClientHandler) <= CLIENT_APP_ENTRY_SIZE);

inline HostClientHandler client_app_handler(const unsigned char* entry) {
    HostClientHandler handler;
    std::memcpy(&handler, entry + CLIENT_APP_HANDLER_OFFSET, sizeof handler);
    return handler;
}

inline void set_client_app_handler(unsigned char* entry, HostClientHandler handler) {
    std::memcpy(entry + CLIENT_APP_HANDLER_OFFSET, &handler, sizeof handler);
}

// The outgoing client message header, 85 bytes, filled in place by the sender.
struct ClientMessageHeader {
    char prefix[5];
    char app_name[9];
    char recipient[30];
    char zero_byte;
    char kind[40];
};
static_assert(sizeof(ClientMessageHeader) == 85);
static_assert(offsetof(ClientMessageHeader, app_name) == 5);
static_assert(offsetof(ClientMessageHeader, recipient) == 14);
static_assert(offsetof(ClientMessageHeader, zero_byte) == 44);
static_assert(offsetof(ClientMessageHeader, kind) == 45);

// ---------------------------------------------------------------------------
// Mail: the header record handed to mail_send, 669 bytes.

struct MailHeader {
    char reserved[16];
    unsigned char word16[2];    // a 16-bit word, always 0 from the module
    char contact_address[256];  // the sender
    char winner_address[256];   // the recipient
    char subject[51];
    char extra[88];
};
static_assert(sizeof(MailHeader) == 669);
static_assert(offsetof(MailHeader, word16) == 16);
static_assert(offsetof(MailHeader, contact_address) == 18);
static_assert(offsetof(MailHeader, winner_address) == 274);
static_assert(offsetof(MailHeader, subject) == 530);
static_assert(offsetof(MailHeader, extra) == 581);

struct HostMessageFile;  // opaque handle of an open message file

extern "C" {

// Modules.
int16_t host_register_module(ModuleRecord* record);
int16_t host_find_module(const char* name);  // ignoring case; negative if none
ModuleRecord** host_module_table();          // indexed by module number
int16_t host_module_count();
const char* host_mdf_module_name(const char* file);  // stops the host (exit 2) if unreadable
void host_add_channel_hook(HostChannelHook hook);
int16_t host_default_routine();

// Channels and sessions.
int16_t host_channel_count();
int16_t host_current_channel();  // -1 when none is current
void host_set_current_channel(int16_t channel);
HostSession* host_session(int16_t channel);  // a zero record outside the range
HostSession* host_current_session();
const char* host_user_id(int16_t channel);
const char* host_current_user_id();

// Input: the line may be overwritten (HOST_INPUT_SIZE bytes); parsing splits it
// in place and rejoining gives it back exactly as it was before the split.
char* host_input_line();
void host_parse_input();
char** host_words();
int16_t host_word_count();
void host_rejoin_input();

// Output.
HostOutputPointers* host_output_pointers();
void host_clear_output();
void host_send_output(int16_t channel);
void host_post_mail();
void host_print_args(const char* format, const HostArg* args, int count);
void host_format_message_args(int16_t number, const HostArg* args, int count);

// Message files and options.
HostMessageFile* host_open_messages(const char* file);
void host_select_messages(HostMessageFile* file);
void host_close_messages(HostMessageFile* file);
int16_t host_option_yesno(int16_t number);
int16_t host_option_number(int16_t number, int16_t minimum, int16_t maximum);
const char* host_option_string(int16_t number);  // lives as long as the host
char host_option_char(int16_t number);

// Timers, console, stops, rights.
void host_call_after(int16_t seconds, HostTimerRoutine routine);
// Takes back the earliest pending timer of `routine`: the whole seconds it had
// left (rounded up), or -1 when none was pending.
int16_t host_cancel_timer(HostTimerRoutine routine);
void host_console_status_args(const char* title, const char* format, const HostArg* args, int count);
[[noreturn]] void host_fatal_args(const char* format, const HostArg* args, int count);
int16_t host_access_check(int16_t what);

// Client/server.
unsigned char* host_client_apps();  // CLIENT_APP_ENTRY_SIZE bytes an entry
int16_t host_client_app_count();
const char* host_client_kind(const HostClientMessage* message);
int16_t host_client_reply(int16_t a, int16_t b, const char* text, int16_t c, int16_t d);
int16_t host_client_accepts(int16_t channel, int16_t what);
int16_t host_client_send(int16_t channel, const char* app, int16_t what, const ClientMessageHeader* header, int16_t a,
                         const char* text, int16_t b, int16_t c);
ClientMessageHeader* host_client_header();
char* host_client_text();  // HOST_CLIENT_TEXT_SIZE bytes
const char* host_client_prefix();

// Date and time of the host's clock: "YYYY-MM-DD" and "HH:MM".
const char* host_date_text();
const char* host_time_text();

// The mail library.
int16_t mail_send(const MailHeader* header, const char* body, int16_t a, int16_t b);

}  // extern "C"

// ---------------------------------------------------------------------------
// The typed front: host_print, host_format_message, host_console_status and
// host_fatal take their arguments as a C++ parameter pack, so each argument's
// type is known and passed along. Integers are 16-bit, HostChar a character,
// texts NUL-terminated.

namespace host_detail {

inline HostArg to_arg(int16_t value) { return {HostArgKind::Integer, value, ""}; }
inline HostArg to_arg(HostChar value) { return {HostArgKind::Character, static_cast<int16_t>(value.code), ""}; }
inline HostArg to_arg(const char* value) { return {HostArgKind::Text, 0, value ? value : ""}; }
inline HostArg to_arg(char* value) { return to_arg(static_cast<const char*>(value)); }
// Any other type is a mistake at the call site: no implicit widening or narrowing.
template <typename T>
HostArg to_arg(T) = delete;

}  // namespace host_detail

template <typename... Args>
inline void host_print(const char* format, Args... args) {
    const HostArg list[sizeof...(Args) + 1] = {host_detail::to_arg(args)..., {}};
    host_print_args(format, list, static_cast<int>(sizeof...(Args)));
}

template <typename... Args>
inline void host_format_message(int16_t number, Args... args) {
    const HostArg list[sizeof...(Args) + 1] = {host_detail::to_arg(args)..., {}};
    host_format_message_args(number, list, static_cast<int>(sizeof...(Args)));
}

template <typename... Args>
inline void host_console_status(const char* title, const char* format, Args... args) {
    const HostArg list[sizeof...(Args) + 1] = {host_detail::to_arg(args)..., {}};
    host_console_status_args(title, format, list, static_cast<int>(sizeof...(Args)));
}

template <typename... Args>
[[noreturn]] inline void host_fatal(const char* format, Args... args) {
    const HostArg list[sizeof...(Args) + 1] = {host_detail::to_arg(args)..., {}};
    host_fatal_args(format, list, static_cast<int>(sizeof...(Args)));
}
