// The C operations of gavry/host/host.h, exported from the executable; each
// forwards to the active host.
#include "gavry/host/host.h"

#include "wgserver/host/host_core.h"

using wg::active_host;

extern "C" {

// Gives modules a flat C interface to the one running host. The wrappers keep no state of their
// own: a call looks up the active host, then goes to the host itself or to its sessions, input
// line, output buffer or client application table. Calling one while no host is active aborts the
// process, except for the few that do not touch the host. Many results point into storage the host
// owns.
int16_t host_register_module(ModuleRecord* record) { return active_host().register_module(record); }
int16_t host_find_module(const char* name) { return active_host().find_module(name); }
// The array has one slot more than MAX_MODULES and starts zeroed, so registration leaves a null
// entry after the last record even when the table is full.
ModuleRecord** host_module_table() { return active_host().module_table(); }
int16_t host_module_count() { return active_host().module_count(); }
// An unreadable description file ends the process with status 2, so the caller has no null to test
// for. The text is kept in a deque, where later additions do not move it.
const char* host_mdf_module_name(const char* file) { return active_host().mdf_module_name(file); }
void host_add_channel_hook(HostChannelHook hook) { active_host().add_channel_hook(hook); }

// The routine modules put in slot 3; the host calls it when a session logs off.
int16_t host_default_routine() { return 0; }

int16_t host_channel_count() { return active_host().sessions().count(); }
int16_t host_current_channel() { return active_host().sessions().current(); }
// The change lasts only until the running module routine returns, because call_module then sets
// the channel to -1.
void host_set_current_channel(int16_t channel) { active_host().sessions().set_current(channel); }
HostSession* host_session(int16_t channel) { return active_host().sessions().record(channel); }
HostSession* host_current_session() {
    wg::Sessions& sessions = active_host().sessions();
    return sessions.record(sessions.current());
}
const char* host_user_id(int16_t channel) { return active_host().sessions().record(channel)->user_id; }
const char* host_current_user_id() { return host_current_session()->user_id; }

char* host_input_line() { return active_host().input().line(); }
void host_parse_input() { active_host().input().parse(); }
char** host_words() { return active_host().input().words(); }
int16_t host_word_count() { return active_host().input().count(); }
// A blank returns only where the split's NUL still stands. With "bid 12" split into "bid" and
// "12", word 0 reads "bid 12" again afterwards, while the word pointers and the count stay as they
// were.
void host_rejoin_input() { active_host().input().rejoin(); }

HostOutputPointers* host_output_pointers() { return active_host().output().pointers(); }
void host_clear_output() { active_host().output().clear(); }
void host_send_output(int16_t channel) { active_host().send_output(channel); }
void host_post_mail() { active_host().post_mail(); }
void host_print_args(const char* format, const HostArg* args, int count) {
    active_host().print_args(format, args, count);
}
void host_format_message_args(int16_t number, const HostArg* args, int count) {
    active_host().format_message_args(number, args, count);
}

HostMessageFile* host_open_messages(const char* file) { return active_host().open_messages(file); }
void host_select_messages(HostMessageFile* file) { active_host().select_messages(file); }
void host_close_messages(HostMessageFile* file) { active_host().close_messages(file); }
int16_t host_option_yesno(int16_t number) { return active_host().option_yesno(number); }
int16_t host_option_number(int16_t number, int16_t minimum, int16_t maximum) {
    return active_host().option_number(number, minimum, maximum);
}
const char* host_option_string(int16_t number) { return active_host().option_string(number); }
char host_option_char(int16_t number) { return active_host().option_char(number); }

void host_call_after(int16_t seconds, HostTimerRoutine routine) { active_host().call_after(seconds, routine); }
int16_t host_cancel_timer(HostTimerRoutine routine) { return active_host().cancel_timer(routine); }
void host_console_status_args(const char* title, const char* format, const HostArg* args, int count) {
    active_host().console_status_args(title, format, args, count);
}
void host_fatal_args(const char* format, const HostArg* args, int count) {
    active_host().fatal_args(format, args, count);
}
int16_t host_access_check(int16_t what) { return active_host().access_check(what); }

unsigned char* host_client_apps() { return active_host().client_apps().table(); }
int16_t host_client_app_count() { return active_host().client_apps().count(); }
// Reads the message alone and needs no active host. The text belongs to the message, which
// client_message builds as a local, so a handler must copy it to keep it after returning.
const char* host_client_kind(const HostClientMessage* message) {
    return message != nullptr ? message->kind.c_str() : "";
}
int16_t host_client_reply(int16_t, int16_t, const char*, int16_t, int16_t) { return active_host().client_reply(); }
int16_t host_client_accepts(int16_t channel, int16_t) { return active_host().client_accepts(channel); }
int16_t host_client_send(int16_t channel, const char*, int16_t, const ClientMessageHeader* header, int16_t,
                         const char* text, int16_t, int16_t) {
    return active_host().client_send(channel, header, text);
}
ClientMessageHeader* host_client_header() { return active_host().client_apps().header(); }
char* host_client_text() { return active_host().client_apps().text(); }
const char* host_client_prefix() { return active_host().client_prefix(); }

const char* host_date_text() { return active_host().date_text(); }
const char* host_time_text() { return active_host().time_text(); }

// Returns 1 for a mail delivered or queued, and 0 for a null header or a failed delivery. A null
// body goes out as empty text.
int16_t mail_send(const MailHeader* header, const char* body, int16_t, int16_t) {
    return active_host().mail_send(header, body);
}

}  // extern "C"
