// The live server's settings, from its command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wgserver/accounts/password_workers.h"
#include "wgserver/bus/redis_address.h"
#include "wgserver/host/host_core.h"
#include "wgserver/journal/recorder.h"
#include "wgserver/net/input_pacer.h"

namespace wg::live {

// The number of cores, at most 8: past that the host thread, not the sending, is the limit.
std::size_t default_io_threads();

// none: the single process, no Redis; core: that process, its journal's
// entries also in the room's log on Redis, holding the room's lease;
// standby: follows that log and takes the room when the lease lapses;
// edge: the connections alone, the room's core elsewhere.
enum class Role { None, Core, Edge, Standby };

struct LiveSettings {
    std::string dir;             // empty: the state directory
    std::string module;          // empty: the module library beside the executable
    std::string default_config;  // empty: the project's data/
    std::string listen_address = "127.0.0.1";
    bool listen_address_set = false;  // --listen given: warn that telnet is clear text
    uint16_t telnet_port = 2323;      // 0: any free port (printed on the console)
    bool allow_registration = true;
    bool absentee_bids = false;               // --absentee-bids: bidders may leave maxima
    std::vector<GivenOption> module_options;  // what the settings above give the module
    std::string mail_domain;                  // in every mail address; empty: this machine's name
    unsigned mail_retry_seconds = 60;         // how often queued mail is tried again
    unsigned registrations_per_hour = 3;      // new accounts from one address in an hour; 0: no limit
    std::size_t max_queue = 256 * 1024;       // bytes of output waiting for one connection
    std::size_t max_connections = 1000;
    std::size_t max_per_address = 50;
    unsigned idle_timeout = 30 * 60;           // seconds without input; 0: never
    unsigned logon_timeout = 60;               // seconds from connect to log-on, telnet and page
    std::size_t max_pending_per_address = 10;  // connections of one address not logged on yet
    std::size_t max_channels_per_user = 3;     // teleconference channels a user made, open at once
    unsigned failed_logon_delay_ms = 1000;
    std::optional<unsigned> seed;  // srand(); default from the system's entropy
    InputRateSettings input_rate;  // typed lines per session, telnet and page alike
    // Threads that carry the telnet connections' input and output; 0: the
    // event loop's own thread does it all.
    std::size_t io_threads = default_io_threads();
    // Connections each I/O thread in use takes before another is put to use:
    // a small room keeps to few threads and leaves the others' memory untouched.
    std::size_t io_thread_fill = 64;
    // Threads that hash and check passwords, so that a burst of log-ons
    // uses the cores the event loop leaves.
    // Beside the event loop's thread and the default I/O threads.
    std::size_t hash_threads = default_hash_threads(1 + default_io_threads());
    // The journal of every call into the module (journal/ of the data directory).
    bool journal = true;
    journal::SyncPolicy journal_sync = journal::SyncPolicy::Batch;
    unsigned journal_keep = 0;  // journals kept; 0: all
    Role role = Role::None;
    bus::RedisAddress redis;  // --redis; loopback by default
    bool redis_set = false;
    std::string room = "main";  // the room's keys are gv:ROOM:...
    bool room_set = false;
    std::string edge_id;  // --edge-id; empty: drawn at the start
    // How long the core keeps the sessions of a dead edge's users for them to
    // log on again through another edge; 0: hung up at once.
    unsigned edge_grace = 60;
};

class Arguments;

// One option of live mode: its name, the word for its value ("N",
// "SECONDS"; empty for a switch), its line and default in --help, and what
// reads the value (the option just taken from `in`) into the settings, false
// with `error` naming the option.
struct LiveOption {
    const char* name;
    const char* value;
    const char* help;
    const char* default_text;
    bool (*take)(Arguments& in, LiveSettings& settings, std::string& error);
};

// Every option parse_live_settings takes, in the order of --help.
std::span<const LiveOption> live_options();
// Their lines of --help, "  --NAME VALUE   what it does [default]" each.
std::string live_options_help();

// Parses the arguments of live mode (argv[0] and any mode word already
// removed). On an error returns nothing with `error` naming the argument and
// what is wrong.
std::optional<LiveSettings> parse_live_settings(const std::vector<std::string>& args, std::string& error);

// One paragraph for --help and for errors.
const char* live_usage();

}  // namespace wg::live
