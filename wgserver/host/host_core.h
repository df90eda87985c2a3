// wg::Host: the host core behind the C operations of gavry/host/host.h. One
// thread, one call at a time: the host's events (logon, a typed line, a
// client message, a timer, stop) each make the calls into modules they stand
// for, and those calls use the C operations, which reach the active host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gavry/host/host.h"
#include "wgserver/host/client_apps.h"
#include "wgserver/host/clock.h"
#include "wgserver/host/formatted_messages.h"
#include "wgserver/host/frontend.h"
#include "wgserver/host/input.h"
#include "wgserver/host/messages.h"
#include "wgserver/host/output.h"
#include "wgserver/host/sessions.h"
#include "wgserver/host/timers.h"
#include "wgserver/mail/mailbox.h"

namespace wg {

// A yes/no option that comes from the host's settings (its command line)
// rather than from the module's message file: `over_file` answers in place of
// the file's entry; otherwise it answers only when the file has none, so that
// a message file written before the option existed still serves it.
struct GivenOption {
    int16_t number = 0;
    std::string name;
    bool yes = false;
    bool over_file = false;
};

struct HostConfig {
    int16_t channels = 16;
    std::vector<std::string> apps = {"GALTELE"};  // client/server application table, in order
    std::string chat_name = "Teleconference";     // the teleconference's display name
    std::string client_prefix = "WG";             // host_client_prefix
    std::string mail_domain;                      // in every mail address; empty: this machine's name
    // Delivers a mail (the live server's queue); unset: straight into mail/.
    Deliverer deliver;
    // Yes/no options the host's own settings give the module, by number.
    std::vector<GivenOption> given_options;
};

// Copies a display name into a record, cut to the field (24 characters and NUL).
void set_module_name(ModuleRecord& record, std::string_view name);

// Module numbers in registration order.
inline constexpr int16_t MENU_MODULE = 0;
inline constexpr int16_t TELECONFERENCE_MODULE = 1;

class Host {
public:
    static constexpr std::size_t MAX_MODULES = 64;
    static constexpr const char* WARNING_TITLE = "wgserver";
    static constexpr const char* MENU_NAME = "Menu";

    // Becomes the active host (the one the C operations reach) until destroyed;
    // one host at a time. Registers the host's menu as module 0.
    Host(const HostConfig& config, Frontend& frontend, Clock& clock);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // --- Events -----------------------------------------------------------

    // Registers the teleconference (module 1), loads the module library and
    // calls its _INIT__GAVRY. A library that does not load, or has no such
    // export, is a configuration error (exit 2).
    void start(const std::filesystem::path& module_path);
    void register_teleconference();
    void load_module(const std::filesystem::path& path);

    // A session begins at `channel` in the menu: with the channel current,
    // every channel hook is called, then slot 1 of every module that fills it.
    void logon(int16_t channel, std::string_view user_id, const SessionOptions& options);
    // The session at `channel` ends: with the channel current, slot 3 of every
    // module that fills it is called (the host's "a session leaves" status
    // call, host_default_routine for most modules), then every channel hook;
    // then the session is gone.
    void logoff(int16_t channel);
    // Puts the session in module `module` with sub-state `substate`; no call.
    void place(int16_t channel, int16_t module, int16_t substate);
    // A line typed at `channel`: cut, trimmed and split; slot 2 of the
    // session's module, or, in the menu, the front end's menu event.
    void type(int16_t channel, std::string_view line);
    // A client/server message from `channel` for application entry
    // `app_index`: the entry's current handler is called; the input line is
    // left as it is.
    void client_message(int16_t channel, std::size_t app_index, std::string_view kind, std::string_view text);
    // Runs, in order, every timer due at or before the clock's now (timers
    // asked for meanwhile with 0 seconds too), each with no current channel.
    void run_due_timers();
    std::optional<int64_t> next_timer_due() const { return timers_.next_due(); }
    std::size_t pending_timers() const { return timers_.pending(); }
    // Slot 9 of every module that fills it; pending timers are dropped and no
    // timer runs afterwards.
    void stop();

    // The number the loaded module registered first, -1 before.
    int16_t auction_module() const { return auction_module_; }
    int16_t module_count() const { return module_count_; }
    bool stopped() const { return stopped_; }

    Sessions& sessions() { return sessions_; }
    InputLine& input() { return input_; }
    OutputBuffer& output() { return output_; }
    ClientApps& client_apps() { return apps_; }
    Clock& clock() { return clock_; }
    Frontend& frontend() { return frontend_; }

    // --- Ending the run -----------------------------------------------------

    // Runs before every exit of the process the host makes (status 2 or 3).
    void set_exit_cleanup(std::function<void()> cleanup) { exit_cleanup_ = std::move(cleanup); }
    // Flushes the front end and standard streams, runs the cleanup and exits.
    [[noreturn]] void exit_now(int status);
    // A configuration error: `line` on standard error, exit status 2.
    [[noreturn]] void config_error(std::string_view line);
    // A console line with the title "wgserver".
    void warn(std::string_view text);

    // --- The C operations (host_api.cpp forwards to these) ------------------

    int16_t register_module(ModuleRecord* record);
    int16_t find_module(const char* name) const;
    ModuleRecord** module_table() { return modules_.data(); }
    const char* mdf_module_name(const char* file);
    void add_channel_hook(HostChannelHook hook);

    void send_output(int16_t channel);
    void print_args(const char* format, const HostArg* args, int count);
    void format_message_args(int16_t number, const HostArg* args, int count);
    void console_status_args(const char* title, const char* format, const HostArg* args, int count);
    [[noreturn]] void fatal_args(const char* format, const HostArg* args, int count);

    HostMessageFile* open_messages(const char* file);
    void select_messages(HostMessageFile* file);
    void close_messages(HostMessageFile* file);
    int16_t option_yesno(int16_t number);
    int16_t option_number(int16_t number, int16_t minimum, int16_t maximum);
    const char* option_string(int16_t number);
    char option_char(int16_t number);

    void call_after(int16_t seconds, HostTimerRoutine routine);
    int16_t cancel_timer(HostTimerRoutine routine);
    int16_t access_check(int16_t what);

    int16_t app_received(std::size_t app_index, const HostClientMessage* message, int16_t channel, const char* text);
    int16_t client_reply();
    int16_t client_accepts(int16_t channel);
    int16_t client_send(int16_t channel, const ClientMessageHeader* header, const char* text);
    const char* client_prefix() const { return config_.client_prefix.c_str(); }
    // The loaded module's display name, for the console ("the module" before one is loaded).
    std::string module_display_name() const;

    const char* date_text();
    const char* time_text();

    int16_t mail_send(const MailHeader* header, const char* body);
    // host_post_mail: the module has finished with a mail that mail_send
    // delivered already; nothing is left to do.
    void post_mail() {}

    // The teleconference's own input routine: the line goes to the front end.
    int16_t teleconference_line();

private:
    // Every call into a module goes through here: the channel made current
    // (-1: none), the output buffer emptied (and pointed back at the host's
    // own) before and after, so text left behind is dropped; an exception
    // stops at the boundary as a warning.
    template <typename Call>
    void call_module(int16_t channel, Call&& call);

    ModuleRecord* module(int16_t number) const;
    OutputBuffer::Appended append_output(std::string_view text, std::string_view who);
    const MessageEntry& option(int16_t number, MessageEntry::Kind kind, std::string_view expected);

    HostConfig config_;
    Frontend& frontend_;
    Clock& clock_;
    Sessions sessions_;
    InputLine input_;
    OutputBuffer output_;
    TimerQueue timers_;
    MessageFiles messages_;
    ClientApps apps_;
    FormattedMessages formatted_;
    MessageEntry
        given_entry_;  // the last option answered from given_options   // this module call's, when the front end wants them

    std::array<ModuleRecord*, MAX_MODULES + 1> modules_{};
    int16_t module_count_ = 0;
    int16_t auction_module_ = -1;
    ModuleRecord menu_record_{};
    ModuleRecord teleconference_record_{};
    std::vector<HostChannelHook> channel_hooks_;
    std::deque<std::string> kept_texts_;  // module names from description files
    std::string typed_;                   // the line being typed, for the teleconference
    char date_[32] = {};
    char time_[32] = {};
    bool stopped_ = false;
    std::function<void()> exit_cleanup_;
};

// The active host; a C operation called with none stops the process.
Host& active_host();

template <typename Call>
void Host::call_module(int16_t channel, Call&& call) {
    sessions_.set_current(channel);
    output_.reset();
    formatted_.clear();
    try {
        call();
    } catch (const std::exception& e) {
        warn(std::string("a module call ended with an exception: ") + e.what());
    } catch (...) {
        warn("a module call ended with an exception");
    }
    output_.reset();
    formatted_.clear();
    sessions_.set_current(-1);
}

}  // namespace wg
