// The host's teleconference, module 1: its input routine hands every line it
// receives to the front end (script mode: a `chat` line; live mode: the chat).
#include "wgserver/host/host_core.h"

namespace wg {

namespace {

int16_t teleconference_input() { return active_host().teleconference_line(); }

}  // namespace

void Host::register_teleconference() {
    teleconference_record_ = ModuleRecord{};
    set_module_name(teleconference_record_, config_.chat_name);
    teleconference_record_.input = teleconference_input;
    teleconference_record_.status = host_default_routine;
    register_module(&teleconference_record_);
}

int16_t Host::teleconference_line() {
    // The line as the teleconference finds it: whatever split the caller made
    // is undone first.
    input_.rejoin();
    frontend_.chat(sessions_.current(), typed_, input_.text());
    return 1;
}

}  // namespace wg
