// wg::Host: construction, the host's events, and ending the run.
#include "wgserver/host/host_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace wg {

namespace {

// Turns outside events into calls on module routines. Constructing a host makes it the active one;
// start then fills the module table, and later events look up their routine in that table, the
// hook list, the client applications or the timer queue. Module routines run through call_module,
// which sets the current channel and empties the output around the call. Once stop has set
// stopped_, events no longer reach modules, though logoff still closes its session.
Host* active = nullptr;

}  // namespace

Host& active_host() {
    if (active == nullptr) {
        std::fputs("wgserver: a host operation was called while no host runs\n", stderr);
        std::abort();
    }
    return *active;
}

Host::Host(const HostConfig& config, Frontend& frontend, Clock& clock)
    : config_(config), frontend_(frontend), clock_(clock), sessions_(config.channels) {
    apps_.configure(config_.apps);
    set_module_name(menu_record_, MENU_NAME);
    // Numbers are handed out in call order, so the menu must be registered first to get 0, the
    // MENU_MODULE that type() tests for.
    register_module(&menu_record_);
    active = this;
}

Host::~Host() {
    // The test keeps a host constructed later active when this one is destroyed.
    if (active == this) active = nullptr;
}

void Host::warn(std::string_view text) { frontend_.console(WARNING_TITLE, text); }

void Host::exit_now(int status) {
    frontend_.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Must come before std::exit, which does not unwind the stack, so destructors of the callers'
    // local objects do not run.
    if (exit_cleanup_) exit_cleanup_();
    std::exit(status);
}

void Host::config_error(std::string_view line) {
    frontend_.flush();
    std::fflush(stdout);
    std::cerr << line << '\n';
    exit_now(2);
}

ModuleRecord* Host::module(int16_t number) const {
    if (number < 0 || number >= module_count_) return nullptr;
    return modules_[static_cast<std::size_t>(number)];
}

void Host::start(const std::filesystem::path& module_path) {
    // Comes before the library so that the teleconference takes number 1 and the library's modules
    // start after it.
    register_teleconference();
    load_module(module_path);
}

void Host::logon(int16_t channel, std::string_view user_id, const SessionOptions& options) {
    if (stopped_ || !sessions_.in_range(channel)) return;
    sessions_.open(channel, user_id, options);
    // Hooks and slots are read afresh before each call: a call may change them.
    for (std::size_t i = 0; i < channel_hooks_.size(); ++i) {
        // Copied out because a hook that adds another may reallocate the vector; the added hook is
        // still reached in this pass.
        const HostChannelHook hook = channel_hooks_[i];
        if (hook != nullptr) call_module(channel, [hook] { hook(); });
    }
    for (int16_t m = 0; m < module_count_; ++m) {
        const ModuleRecord* record = module(m);
        const HostLogonRoutine routine = record != nullptr ? record->logon : nullptr;
        if (routine != nullptr) call_module(channel, [routine] { routine(); });
    }
}

void Host::logoff(int16_t channel) {
    if (!sessions_.active(channel)) return;
    // After a stop the modules are no longer told, but the session is still closed below.
    if (!stopped_) {
        for (int16_t m = 0; m < module_count_; ++m) {
            const ModuleRecord* record = module(m);
            const HostStatusRoutine routine = record != nullptr ? record->status : nullptr;
            if (routine != nullptr) call_module(channel, [routine] { routine(); });
        }
        for (std::size_t i = 0; i < channel_hooks_.size(); ++i) {
            const HostChannelHook hook = channel_hooks_[i];
            if (hook != nullptr) call_module(channel, [hook] { hook(); });
        }
    }
    sessions_.close(channel);
}

void Host::place(int16_t channel, int16_t module_number, int16_t substate) {
    if (!sessions_.active(channel)) return;
    HostSession* record = sessions_.record(channel);
    record->module = module_number;
    record->substate = substate;
}

void Host::type(int16_t channel, std::string_view line) {
    if (stopped_ || !sessions_.active(channel)) return;
    input_.set_typed(line);
    // Copied before parse() writes NULs over the blanks: "bid 12" must reach the menu whole, not
    // as "bid".
    typed_ = std::string(input_.text());
    input_.parse();
    const int16_t number = sessions_.record(channel)->module;
    if (number == MENU_MODULE) {
        frontend_.menu(channel, typed_);
    } else if (const ModuleRecord* record = module(number); record == nullptr) {
        warn("channel " + std::to_string(channel) + " is in module " + std::to_string(number) +
             ", which is not registered: the line is dropped");
    } else if (const HostInputRoutine routine = record->input; routine != nullptr) {
        call_module(channel, [routine] { routine(); });
    }
    typed_.clear();
}

void Host::client_message(int16_t channel, std::size_t app_index, std::string_view kind, std::string_view text) {
    if (stopped_ || !sessions_.active(channel) || app_index >= static_cast<std::size_t>(apps_.count())) return;
    const HostClientMessage message{std::string(kind), std::string(text), channel};
    const HostClientHandler handler = apps_.handler(app_index);
    if (handler != nullptr) {
        call_module(channel, [&message, handler, channel] { handler(&message, channel, message.text.c_str()); });
    }
}

void Host::run_due_timers() {
    while (!stopped_) {
        const std::optional<HostTimerRoutine> routine = timers_.pop_due(clock_.now());
        if (!routine) break;
        if (*routine != nullptr) call_module(-1, [r = *routine] { r(); });
    }
}

void Host::stop() {
    if (stopped_) return;
    for (int16_t m = 0; m < module_count_; ++m) {
        const ModuleRecord* record = module(m);
        const HostShutdownRoutine routine = record != nullptr ? record->shutdown : nullptr;
        if (routine != nullptr) call_module(-1, [routine] { routine(); });
    }
    // Set only after the shutdown routines, so a timer they ask for is still accepted and then
    // dropped by the clear.
    stopped_ = true;
    timers_.clear();
}

void Host::call_after(int16_t seconds, HostTimerRoutine routine) {
    if (routine == nullptr) {
        warn("host_call_after: no routine given; nothing is scheduled");
        return;
    }
    if (stopped_) return;
    // Negative delays count as 0, due at once. Widening to 64 bits first keeps the product from
    // overflowing: 5 seconds at 1000 ticks per second is now + 5000.
    timers_.add(clock_.now() + int64_t{std::max<int16_t>(seconds, 0)} * clock_.ticks_per_second(), routine);
}

int16_t Host::cancel_timer(HostTimerRoutine routine) {
    const std::optional<int64_t> due = timers_.cancel(routine);
    if (!due) return -1;
    const int64_t per_second = clock_.ticks_per_second();
    const int64_t left = std::max<int64_t>(*due - clock_.now(), 0);
    // Rounds up to whole seconds: at 1000 ticks per second, 1500 left gives 2499 / 1000 = 2. An
    // overdue timer gives 0, which stays distinct from the -1 for no such timer.
    return static_cast<int16_t>(std::min<int64_t>((left + per_second - 1) / per_second, HOST_NUMBER_MAX));
}

int16_t Host::access_check(int16_t) { return sessions_.access(sessions_.current()) ? 1 : 0; }

const char* Host::date_text() {
    const std::tm t = clock_.calendar();
    // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 give "2024-01-05". The next call
    // overwrites the buffer.
    std::snprintf(date_, sizeof date_, "%04d-%02d-%02d", (t.tm_year + 1900) % 10000, t.tm_mon + 1, t.tm_mday);
    return date_;
}

const char* Host::time_text() {
    const std::tm t = clock_.calendar();
    std::snprintf(time_, sizeof time_, "%02d:%02d", t.tm_hour, t.tm_min);
    return time_;
}

}  // namespace wg
