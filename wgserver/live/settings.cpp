// The live server's settings, from its command line.
#include "wgserver/live/settings.h"

#include <algorithm>
#include <limits>
#include <thread>
#include <type_traits>

#include "gavry/host/host.h"
#include "wgserver/bus/edge_wire.h"
#include "wgserver/live/arguments.h"

namespace wg::live {

// Builds a LiveSettings in one pass: parse_live_settings starts from the struct's defaults, takes
// one option after another from the Arguments cursor and overwrites the matching field. The value
// readers are handed `error`, and the first failure ends the parse with nullopt, so the caller
// gets a complete set or nothing. Ranges are tested while an option is read; the rule that ties
// two fields together waits until the loop is done. The default thread count is the reported core
// count clamped to 1..8, so a report of 0, which means unknown, becomes 1.
std::size_t default_io_threads() {
    const std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 8);
}

const char* live_usage() {
    return "usage: wgserver [--dir DIR] [--listen ADDR] [--telnet-port N]\n"
           "                [--allow-registration | --no-registration] [--absentee-bids]\n"
           "                [--registrations-per-hour N]\n"
           "                [--max-queue BYTES] [--mail-domain NAME] [--mail-retry SECONDS]\n"
           "                [--io-threads N] [--io-thread-fill N] [--hash-threads N]\n"
           "                [--max-connections N] [--max-per-address N] [--idle-timeout SECONDS]\n"
           "                [--logon-delay MS] [--logon-timeout SECONDS] [--max-pending-per-address N]\n"
           "                [--input-rate N] [--input-burst N] [--max-channels-per-user N]\n"
           "                [--journal-sync always|batch|off] [--journal-keep N] [--no-journal]\n"
           "                [--role core|standby|edge] [--redis ADDR] [--redis-ca FILE] [--room NAME]\n"
           "                [--redis-sentinel HOST:PORT,...] [--redis-master NAME]\n"
           "                [--edge-id ID] [--edge-grace SECONDS]\n"
           "                [--seed N] [--module PATH] [--data DIR]\n"
           "       wgserver user add|remove|passwd|list|op|deop|unban|rename ... [--dir DIR]\n"
           "       wgserver check [--dir DIR] [--sold | --prune-sold]\n"
           "       wgserver sales [--dir DIR] [--csv]\n";
}

namespace {

// An option whose value is a whole number from Lo to Hi, kept in `Field`.
template <auto Field, unsigned long long Lo, unsigned long long Hi>
bool number_into(Arguments& in, LiveSettings& s, std::string& error) {
    std::optional<unsigned long long> n = in.number(Lo, Hi, error);
    if (!n) return false;
    using T = std::remove_cvref_t<decltype(s.*Field)>;
    s.*Field = static_cast<T>(*n);
    return true;
}

// An option whose value is a name that must not be empty, kept in `Field`.
template <std::string LiveSettings::*Field>
bool name_into(Arguments& in, LiveSettings& s, std::string& error) {
    const std::string* v = in.value(error);
    if (!v) return false;
    if (v->empty()) {
        error = in.option() + (Field == &LiveSettings::dir ? ": the directory name is empty" : ": the name is empty");
        return false;
    }
    s.*Field = *v;
    return true;
}

bool take_mail_domain(Arguments& in, LiveSettings& s, std::string& error) {
    const std::string* v = in.value(error);
    if (!v) return false;
    // A host name: it goes into addresses and message ids as it is.
    const bool good =
        !v->empty() && v->size() <= 200 && v->front() != '.' && v->back() != '.' &&
        v->find("..") == std::string::npos &&
        v->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") == std::string::npos;
    if (!good) {
        error = "--mail-domain: '" + *v + "' is not a domain name (letters, digits, '-' and '.')";
        return false;
    }
    s.mail_domain = *v;
    return true;
}

bool take_journal_sync(Arguments& in, LiveSettings& s, std::string& error) {
    const std::string* v = in.value(error);
    if (!v) return false;
    if (*v == "always") {
        s.journal_sync = journal::SyncPolicy::Always;
    } else if (*v == "batch") {
        s.journal_sync = journal::SyncPolicy::Batch;
    } else if (*v == "off") {
        s.journal_sync = journal::SyncPolicy::Off;
    } else {
        error = "--journal-sync: expected always, batch or off, found \"" + *v + "\"";
        return false;
    }
    return true;
}

bool take_role(Arguments& in, LiveSettings& s, std::string& error) {
    const std::string* v = in.value(error);
    if (!v) return false;
    if (*v == "core") {
        s.role = Role::Core;
    } else if (*v == "standby") {
        s.role = Role::Standby;
    } else if (*v == "edge") {
        s.role = Role::Edge;
    } else {
        error = "--role: expected core, standby or edge, found \"" + *v + "\"";
        return false;
    }
    return true;
}

bool take_redis(Arguments& in, LiveSettings& s, std::string& error) {
    const std::string* v = in.value(error);
    if (!v) return false;
    std::string why;
    std::optional<bus::RedisAddress> address = bus::parse_redis_address(*v, why);
    if (!address) {
        // The value is not repeated: it may hold a password.
        error = "--redis: " + why + " (expected HOST:PORT, redis://USER:PASSWORD@HOST:PORT or rediss://... for TLS)";
        return false;
    }
    // --redis-ca and the Sentinels may come first.
    address->ca_file = s.redis.ca_file;
    address->sentinels = s.redis.sentinels;
    address->master = s.redis.master;
    s.redis = *address;
    s.redis_set = true;
    return true;
}

bool take_sentinels(Arguments& in, LiveSettings& s, std::string& error) {
    const std::string* v = in.value(error);
    if (!v) return false;
    s.redis.sentinels.clear();
    std::string_view rest = *v;
    while (!rest.empty() || s.redis.sentinels.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::string why;
        std::optional<bus::RedisAddress> address = bus::parse_redis_address(item, why);
        if (!address || item.find("://") != std::string_view::npos) {
            error = "--redis-sentinel: \"" + std::string(item) + "\": " + (address ? "a Sentinel is HOST:PORT" : why) +
                    " (expected HOST:PORT,HOST:PORT,...)";
            return false;
        }
        // A Sentinel's own port unless another is given.
        const bool port_given =
            item.front() == '[' ? item.find("]:") != std::string_view::npos : item.find(':') != std::string_view::npos;
        if (!port_given) address->port = 26379;
        s.redis.sentinels.emplace_back(address->host, address->port);
    }
    s.redis_set = true;
    return true;
}

bool take_room(Arguments& in, LiveSettings& s, std::string& error) {
    const std::string* v = in.value(error);
    if (!v) return false;
    // A part of Redis key names, and of mail names.
    if (v->empty() || v->size() > 64 ||
        v->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") != std::string::npos) {
        error = "--room: \"" + *v + "\" is not a room name (1 to 64 letters, digits, '_' and '-')";
        return false;
    }
    s.room = *v;
    s.room_set = true;
    return true;
}

// The options, in the order of --help. A new option is one row here, one in
// live_usage() and one in the README's settings table (a test checks that
// they agree).
constexpr LiveOption OPTIONS[] = {
    {"--dir", "DIR", "the data directory", "the state directory", name_into<&LiveSettings::dir>},
    {"--listen", "ADDR", "the address telnet listens on", "127.0.0.1",
     [](Arguments& in, LiveSettings& s, std::string& error) {
         const std::string* v = in.value(error);
         if (!v) return false;
         s.listen_address = *v;
         s.listen_address_set = true;
         return true;
     }},
    {"--telnet-port", "N", "the telnet port; 0 picks a free one", "2323",
     number_into<&LiveSettings::telnet_port, 0, 65535>},
    {"--allow-registration", "", "NEW at the log-on registers users", "on",
     [](Arguments&, LiveSettings& s, std::string&) { return s.allow_registration = true; }},
    {"--no-registration", "", "NEW registers nobody", "off",
     [](Arguments&, LiveSettings& s, std::string&) { return !(s.allow_registration = false); }},
    {"--absentee-bids", "", "bidders may leave maxima (/max LOT AMOUNT)", "off",
     [](Arguments&, LiveSettings& s, std::string&) { return s.absentee_bids = true; }},
    {"--registrations-per-hour", "N", "accounts an address may make an hour; 0: any", "3",
     number_into<&LiveSettings::registrations_per_hour, 0, 1000000>},
    // One burst of input fans out to every member of a channel: a smaller
    // queue would drop readers that keep up.
    {"--max-queue", "BYTES", "output that may wait for one client", "262144",
     number_into<&LiveSettings::max_queue, 16 * 1024, std::numeric_limits<uint32_t>::max()>},
    // Each connection may hold a host channel, and channel numbers are 16-bit.
    {"--max-connections", "N", "connections in all, also host channels", "1000",
     number_into<&LiveSettings::max_connections, 1, HOST_NUMBER_MAX>},
    {"--io-threads", "N", "threads for telnet I/O; 0: none", "cores, max 8",
     number_into<&LiveSettings::io_threads, 0, 64>},
    {"--io-thread-fill", "N", "connections per I/O thread before the next", "64",
     number_into<&LiveSettings::io_thread_fill, 1, HOST_NUMBER_MAX>},
    {"--hash-threads", "N", "threads that check passwords", "cores left, min 2",
     number_into<&LiveSettings::hash_threads, 1, 256>},
    {"--max-per-address", "N", "connections from one address", "50",
     number_into<&LiveSettings::max_per_address, 1, HOST_NUMBER_MAX>},
    {"--idle-timeout", "SECONDS", "idle this long ends a session; 0: never", "1800",
     number_into<&LiveSettings::idle_timeout, 0, 7 * 24 * 3600>},
    {"--logon-delay", "MS", "before a wrong password is answered", "1000",
     number_into<&LiveSettings::failed_logon_delay_ms, 0, 60000>},
    {"--logon-timeout", "SECONDS", "from connect to log-on, telnet and page", "60",
     number_into<&LiveSettings::logon_timeout, 5, 3600>},
    {"--max-pending-per-address", "N", "connections of one address not on yet", "10",
     number_into<&LiveSettings::max_pending_per_address, 1, HOST_NUMBER_MAX>},
    // 0 turns the limit off, for benchmarks that type as fast as they can.
    {"--input-rate", "N", "lines a second one user may type; 0: any", "5",
     [](Arguments& in, LiveSettings& s, std::string& error) {
         auto n = in.number(0, 10000, error);
         if (n) s.input_rate.lines_per_second = static_cast<unsigned>(*n);
         return n.has_value();
     }},
    {"--input-burst", "N", "lines that may come at once", "10",
     [](Arguments& in, LiveSettings& s, std::string& error) {
         auto n = in.number(1, 10000, error);
         if (n) s.input_rate.burst = static_cast<unsigned>(*n);
         return n.has_value();
     }},
    {"--max-channels-per-user", "N", "chat channels one user may hold open", "3",
     number_into<&LiveSettings::max_channels_per_user, 1, 100>},
    {"--mail-domain", "NAME", "the domain of mail addresses", "the host's name", take_mail_domain},
    {"--mail-retry", "SECONDS", "how often waiting mail is tried again", "60",
     number_into<&LiveSettings::mail_retry_seconds, 1, 3600>},
    {"--journal-sync", "MODE", "always, batch (a sync a loop pass), off", "batch", take_journal_sync},
    {"--journal-keep", "N", "journals kept in journal/; 0: all", "0",
     number_into<&LiveSettings::journal_keep, 0, 1000000>},
    {"--no-journal", "", "no journal: a restart begins afresh", "off",
     [](Arguments&, LiveSettings& s, std::string&) { return !(s.journal = false); }},
    {"--role", "ROLE", "core, standby or edge of a room on Redis", "none", take_role},
    {"--redis", "ADDR", "HOST:PORT or redis[s]:// URL", "127.0.0.1:6379", take_redis},
    {"--redis-sentinel", "LIST", "HOST:PORT,... of Sentinels naming Redis", "none", take_sentinels},
    {"--redis-master", "NAME", "the master's name at the Sentinels", "gavelry",
     [](Arguments& in, LiveSettings& s, std::string& error) {
         const std::string* v = in.value(error);
         if (v && v->empty()) error = "--redis-master: the name is empty";
         if (!v || v->empty()) return false;
         s.redis.master = *v;
         return true;
     }},
    {"--redis-ca", "FILE", "CA file (PEM) for rediss://", "the system's",
     [](Arguments& in, LiveSettings& s, std::string& error) {
         const std::string* v = in.value(error);
         if (v && v->empty()) error = "--redis-ca: the file name is empty";
         if (!v || v->empty()) return false;
         s.redis.ca_file = *v;
         return true;
     }},
    {"--room", "NAME", "the room's keys in Redis: gv:NAME:...", "main", take_room},
    {"--edge-id", "ID", "an edge's name in the room", "drawn",
     [](Arguments& in, LiveSettings& s, std::string& error) {
         const std::string* v = in.value(error);
         if (!v) return false;
         if (!bus::valid_edge_id(*v)) {
             error = "--edge-id: \"" + *v + "\" is not an edge id (1 to 64 letters, digits and . _ - / :)";
             return false;
         }
         s.edge_id = *v;
         return true;
     }},
    {"--edge-grace", "SECONDS", "a dead edge's sessions kept; 0: none", "60",
     number_into<&LiveSettings::edge_grace, 0, 3600>},
    {"--seed", "N", "seeds the patter and the advertisements", "random",
     [](Arguments& in, LiveSettings& s, std::string& error) {
         auto n = in.number(0, std::numeric_limits<unsigned>::max(), error);
         if (n) s.seed = static_cast<unsigned>(*n);
         return n.has_value();
     }},
    {"--module", "PATH", "the auction module", "lib/libgavry.so beside bin/", name_into<&LiveSettings::module>},
    {"--data", "DIR", "what a new state directory is made from", "data/", name_into<&LiveSettings::default_config>},
};

}  // namespace

std::span<const LiveOption> live_options() { return OPTIONS; }

std::string live_options_help() {
    std::string text;
    for (const LiveOption& option : OPTIONS) {
        std::string shown = std::string("  ") + option.name + (*option.value ? " " : "") + option.value;
        shown.resize(std::max<std::size_t>(shown.size() + 1, 30), ' ');
        text += shown + option.help + " [" + option.default_text + "]\n";
    }
    return text;
}

std::optional<LiveSettings> parse_live_settings(const std::vector<std::string>& args, std::string& error) {
    LiveSettings s;
    Arguments in(args);
    while (in.more()) {
        const std::string& arg = in.take();
        const LiveOption* option = nullptr;
        for (const LiveOption& row : OPTIONS)
            if (arg == row.name) option = &row;
        if (!option) {
            error = "unknown argument '" + arg + "'";
            return std::nullopt;
        }
        if (!option->take(in, s, error)) return std::nullopt;
    }
    if (s.max_per_address > s.max_connections) s.max_per_address = s.max_connections;
    if (s.role == Role::None && (s.redis_set || s.room_set)) {
        error = std::string(s.redis_set ? "--redis" : "--room") + " without --role: the single process uses no Redis";
        return std::nullopt;
    }
    if (!s.edge_id.empty() && s.role != Role::Edge) {
        error = "--edge-id without --role edge";
        return std::nullopt;
    }
    if (s.redis.master.empty()) s.redis.master = "gavelry";
    if (!s.redis.sentinels.empty() && s.redis.tls) {
        // The certificate would have to name the address a Sentinel gives.
        error = "--redis-sentinel: Sentinels with TLS are not built; use redis:// with them";
        return std::nullopt;
    }
    if (!s.redis.ca_file.empty() && !s.redis.tls) {
        error = "--redis-ca: certificates for a TLS connection; give --redis rediss://HOST:PORT";
        return std::nullopt;
    }
    if (s.role != Role::None && !s.journal) {
        error = "--role: a room on Redis carries the journal's entries; drop --no-journal";
        return std::nullopt;
    }
    return s;
}

}  // namespace wg::live
