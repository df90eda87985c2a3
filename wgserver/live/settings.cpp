// The live server's settings, from its command line.
#include "wgserver/live/settings.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "gavry/host/host.h"
#include "wgserver/live/arguments.h"

namespace wg::live {

std::size_t default_io_threads() {
    const std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 8);
}

const char* live_usage() {
    return "usage: wgserver [--dir DIR] [--listen ADDR] [--telnet-port N]\n"
           "                [--allow-registration | --no-registration] [--registrations-per-hour N]\n"
           "                [--max-queue BYTES] [--mail-domain NAME] [--mail-retry SECONDS]\n"
           "                [--io-threads N] [--hash-threads N]\n"
           "                [--max-connections N] [--max-per-address N] [--idle-timeout SECONDS]\n"
           "                [--logon-delay MS] [--logon-timeout SECONDS] [--max-pending-per-address N]\n"
           "                [--input-rate N] [--input-burst N] [--max-channels-per-user N]\n"
           "                [--journal-sync always|batch|off] [--journal-keep N] [--no-journal]\n"
           "                [--seed N] [--module PATH] [--data DIR]\n"
           "       wgserver user add|remove|passwd|list|op|deop|unban ... [--dir DIR]\n"
           "       wgserver check [--dir DIR] [--sold | --prune-sold]\n"
           "       wgserver sales [--dir DIR] [--csv]\n";
}

std::optional<LiveSettings> parse_live_settings(const std::vector<std::string>& args, std::string& error) {
    LiveSettings s;
    Arguments in(args);
    while (in.more()) {
        const std::string& arg = in.take();
        auto value = [&] { return in.value(error); };
        auto number = [&](unsigned long long lo, unsigned long long hi) { return in.number(lo, hi, error); };
        if (arg == "--dir") {
            const std::string* v = value();
            if (!v) return std::nullopt;
            if (v->empty()) {
                error = "--dir: the directory name is empty";
                return std::nullopt;
            }
            s.dir = *v;
        } else if (arg == "--module" || arg == "--data") {
            const std::string* v = value();
            if (!v) return std::nullopt;
            if (v->empty()) {
                error = arg + ": the name is empty";
                return std::nullopt;
            }
            (arg == "--module" ? s.module : s.default_config) = *v;
        } else if (arg == "--listen") {
            const std::string* v = value();
            if (!v) return std::nullopt;
            s.listen_address = *v;
            s.listen_address_set = true;
        } else if (arg == "--telnet-port") {
            auto n = number(0, 65535);
            if (!n) return std::nullopt;
            s.telnet_port = static_cast<uint16_t>(*n);
        } else if (arg == "--allow-registration") {
            s.allow_registration = true;
        } else if (arg == "--no-registration") {
            s.allow_registration = false;
        } else if (arg == "--absentee-bids") {
            s.absentee_bids = true;
        } else if (arg == "--mail-domain") {
            const std::string* v = value();
            if (!v) return std::nullopt;
            // A host name: it goes into addresses and message ids as it is.
            const bool good = !v->empty() && v->size() <= 200 && v->front() != '.' && v->back() != '.' &&
                              v->find("..") == std::string::npos &&
                              v->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
                                  std::string::npos;
            if (!good) {
                error = "--mail-domain: '" + *v + "' is not a domain name (letters, digits, '-' and '.')";
                return std::nullopt;
            }
            s.mail_domain = *v;
        } else if (arg == "--mail-retry") {
            auto n = number(1, 3600);
            if (!n) return std::nullopt;
            s.mail_retry_seconds = static_cast<unsigned>(*n);
        } else if (arg == "--registrations-per-hour") {
            auto n = number(0, 1000000);
            if (!n) return std::nullopt;
            s.registrations_per_hour = static_cast<unsigned>(*n);
        } else if (arg == "--max-queue") {
            // One burst of input fans out to every member of a channel: a
            // smaller queue would drop readers that keep up.
            auto n = number(16 * 1024, std::numeric_limits<uint32_t>::max());
            if (!n) return std::nullopt;
            s.max_queue = static_cast<std::size_t>(*n);
        } else if (arg == "--io-threads") {
            auto n = number(0, 64);
            if (!n) return std::nullopt;
            s.io_threads = static_cast<std::size_t>(*n);
        } else if (arg == "--hash-threads") {
            auto n = number(1, 256);
            if (!n) return std::nullopt;
            s.hash_threads = static_cast<std::size_t>(*n);
        } else if (arg == "--max-connections") {
            // Each connection may hold a host channel, and channel numbers are 16-bit.
            auto n = number(1, HOST_NUMBER_MAX);
            if (!n) return std::nullopt;
            s.max_connections = static_cast<std::size_t>(*n);
        } else if (arg == "--max-per-address") {
            auto n = number(1, HOST_NUMBER_MAX);
            if (!n) return std::nullopt;
            s.max_per_address = static_cast<std::size_t>(*n);
        } else if (arg == "--idle-timeout") {
            auto n = number(0, 7 * 24 * 3600);
            if (!n) return std::nullopt;
            s.idle_timeout = static_cast<unsigned>(*n);
        } else if (arg == "--logon-delay") {
            auto n = number(0, 60000);
            if (!n) return std::nullopt;
            s.failed_logon_delay_ms = static_cast<unsigned>(*n);
        } else if (arg == "--logon-timeout") {
            auto n = number(5, 3600);
            if (!n) return std::nullopt;
            s.logon_timeout = static_cast<unsigned>(*n);
        } else if (arg == "--max-pending-per-address") {
            auto n = number(1, HOST_NUMBER_MAX);
            if (!n) return std::nullopt;
            s.max_pending_per_address = static_cast<std::size_t>(*n);
        } else if (arg == "--max-channels-per-user") {
            auto n = number(1, 100);
            if (!n) return std::nullopt;
            s.max_channels_per_user = static_cast<std::size_t>(*n);
        } else if (arg == "--input-rate") {
            // 0 turns the limit off, for benchmarks that type as fast as they can.
            auto n = number(0, 10000);
            if (!n) return std::nullopt;
            s.input_rate.lines_per_second = static_cast<unsigned>(*n);
        } else if (arg == "--input-burst") {
            auto n = number(1, 10000);
            if (!n) return std::nullopt;
            s.input_rate.burst = static_cast<unsigned>(*n);
        } else if (arg == "--journal-sync") {
            const std::string* v = value();
            if (!v) return std::nullopt;
            if (*v == "always") {
                s.journal_sync = journal::SyncPolicy::always;
            } else if (*v == "batch") {
                s.journal_sync = journal::SyncPolicy::batch;
            } else if (*v == "off") {
                s.journal_sync = journal::SyncPolicy::off;
            } else {
                error = "--journal-sync: expected always, batch or off, found \"" + *v + "\"";
                return std::nullopt;
            }
        } else if (arg == "--journal-keep") {
            auto n = number(0, 1000000);
            if (!n) return std::nullopt;
            s.journal_keep = static_cast<unsigned>(*n);
        } else if (arg == "--no-journal") {
            s.journal = false;
        } else if (arg == "--seed") {
            auto n = number(0, std::numeric_limits<unsigned>::max());
            if (!n) return std::nullopt;
            s.seed = static_cast<unsigned>(*n);
        } else {
            error = "unknown argument '" + arg + "'";
            return std::nullopt;
        }
    }
    if (s.max_per_address > s.max_connections) s.max_per_address = s.max_connections;
    return s;
}

}  // namespace wg::live
