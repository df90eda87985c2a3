// Start-up, shutdown and the per-channel flag words.
#include "gavry/shell/startup.h"

#include <cstdlib>

#include "gavry/chat/hookup.h"
#include "gavry/chat/parser.h"
#include "gavry/engine/auction_clock.h"
#include "gavry/engine/catalogue.h"
#include "gavry/shell/advert.h"
#include "gavry/shell/options.h"
#include "gavry/shell/text.h"

// Brings the module up in one entry routine, then leaves the work to callbacks handed to the host.
// The message file, flag words, options and catalogue are set up before the timers and channel
// hook that rely on them. Log-on and the hook share reset_channel.
ModuleRecord module_record;
int16_t own_module;
HostMessageFile* message_file;
int16_t* channel_flags;
int16_t* current_flags;

namespace {

constexpr const char* MODULE_DESCRIPTION_FILE = "gavry.MDF";
constexpr int16_t HOOK_DELAY_SECONDS = 1;

}  // namespace

extern "C" void _INIT__GAVRY() {
    copy_field(module_record.name, text_or_empty(host_mdf_module_name(MODULE_DESCRIPTION_FILE)));
    module_record.logon = logon_routine;
    module_record.input = parse_auction_line;
    module_record.status = host_default_routine;
    module_record.shutdown = shutdown_routine;
    own_module = host_register_module(&module_record);

    message_file = host_open_messages(MESSAGE_FILE_NAME);

    const int16_t channels = host_channel_count();
    // At least one word is requested, because calloc may return null for zero elements, which the
    // check below would take for lack of memory.
    channel_flags =
        static_cast<int16_t*>(std::calloc(channels > 0 ? static_cast<std::size_t>(channels) : 1, sizeof(int16_t)));
    if (channel_flags == nullptr) host_fatal("AUCTION: NO MEMORY FOR %d CHANNEL FLAGS", channels);

    read_options();

    auction_state.state = IDLE;
    auction_state.clock = 0;
    auction_state.item_index = 0;

    load_catalogue();

    host_call_after(HOOK_DELAY_SECONDS, hook_chat);
    host_add_channel_hook(channel_reset_hook);

    // An empty catalogue leaves the state IDLE with no tick scheduled here.
    if (catalogue.item_count > 0) {
        // The start-up cool-down: one CLOSED tick with clock 0 ends it.
        auction_state.state = CLOSED;
        host_call_after(options.call_seconds, auction_tick);
    }
}

void shutdown_routine() { host_close_messages(message_file); }

void channel_reset_hook() { reset_channel(); }

void reset_channel() {
    const int16_t channel = host_current_channel();
    // current_flags then keeps its earlier value.
    if (channel < 0 || channel >= host_channel_count()) return;  // no channel current
    current_flags = &channel_flags[channel];
    clear_channel_flags(channel);
}

// Callers must pass a channel from 0 to host_channel_count() - 1, since the index is used
// unchecked.
void clear_channel_flags(int16_t channel) { channel_flags[channel] = 0; }
