// The web endpoint's settings, taken from the server's command line.
#include "wgserver/web/web_settings.h"

#include <filesystem>
#include <system_error>

#include "gavry/host/host.h"
#include "wgserver/live/arguments.h"
#include "wgserver/webio/origin_check.h"

namespace wg::web {

// Holds the --help text and the parser that picks the web options out of the server's argument
// list. The parser walks the list once, writes each recognised value into the settings straight
// away and collects every other argument in order. The caller's list is replaced only when the
// whole walk succeeds, whereas the settings keep whatever was written before a failure.
const char* web_usage() {
    return "web:   [--web-port N] [--web-listen ADDR] [--web-root DIR] [--web-origin ORIGIN ...]\n"
           "       [--tls-cert FILE --tls-key FILE] [--web-max-queue BYTES] [--web-max-connections N]\n"
           "       [--web-logon-timeout SECONDS] [--session-key FILE] [--no-web]\n";
}

// A repeated option overwrites its earlier value, except --web-origin, which adds to the list.
bool take_web_arguments(std::vector<std::string>& args, WebSettings& settings, std::string& error) {
    std::vector<std::string> rest;
    live::Arguments in(args);
    while (in.more()) {
        const std::string& arg = in.take();
        auto value = [&] { return in.value(error); };
        if (arg == "--web-port") {
            // The upper limit is the largest 16-bit value, so the cast below loses nothing.
            auto port = in.number(0, 65535, error, "a port number");
            if (!port) return false;
            settings.port = static_cast<uint16_t>(*port);
            settings.port_set = true;
            settings.enabled = true;  // the later of --no-web and --web-port counts
        } else if (arg == "--web-listen") {
            const std::string* v = value();
            if (!v) return false;
            if (v->empty()) {
                error = "--web-listen: the address is empty";
                return false;
            }
            settings.listen_address = *v;
        } else if (arg == "--web-root") {
            const std::string* v = value();
            if (!v) return false;
            if (v->empty()) {
                error = "--web-root: the directory name is empty";
                return false;
            }
            settings.root = *v;
        } else if (arg == "--web-origin") {
            const std::string* v = value();
            if (!v) return false;
            // Normalizing serves only as a check here: an empty result means the text is no
            // origin, and what gets stored is the text as typed.
            if (normalize_origin(*v).empty()) {
                error = "--web-origin: '" + *v + "' is not an origin such as https://auction.example.org";
                return false;
            }
            settings.origins.push_back(*v);
        } else if (arg == "--tls-cert") {
            // An empty name is let through here and counts as not given in the pair check after
            // the loop.
            const std::string* v = value();
            if (!v) return false;
            settings.tls_cert = *v;
        } else if (arg == "--session-key") {
            const std::string* v = value();
            if (!v) return false;
            if (v->empty()) {
                error = "--session-key: the file name is empty";
                return false;
            }
            // From where the server was started: it works in its data directory later.
            std::error_code ignored;
            settings.session_key_file = std::filesystem::absolute(*v, ignored).string();
        } else if (arg == "--tls-key") {
            const std::string* v = value();
            if (!v) return false;
            settings.tls_key = *v;
        } else if (arg == "--web-max-queue") {
            // Room for the largest message the server sends (a full client text, escaped).
            auto bytes = in.number(16384, 0xFFFFFFFFul, error, "a number of bytes");
            if (!bytes) return false;
            settings.max_queue = static_cast<std::size_t>(*bytes);
        } else if (arg == "--web-max-connections") {
            auto n = in.number(1, HOST_NUMBER_MAX, error, "a number");
            if (!n) return false;
            settings.max_connections = static_cast<std::size_t>(*n);
        } else if (arg == "--web-logon-timeout") {
            auto n = in.number(5, 3600, error, "a number of seconds");
            if (!n) return false;
            settings.logon_timeout = std::chrono::seconds(*n);
        } else if (arg == "--no-web") {
            // Clears only the flag: after "--web-port 9000 --no-web" the port stays 9000 and
            // port_set stays true, yet enabled is false. In the reverse order enabled ends up
            // true.
            settings.enabled = false;
        } else {
            rest.push_back(arg);
        }
    }
    // True when exactly one of the two is set. It waits until the loop is over because the options
    // may come in either order.
    if (settings.tls_cert.empty() != settings.tls_key.empty()) {
        error = settings.tls_cert.empty() ? "--tls-key: --tls-cert FILE must be given too"
                                          : "--tls-cert: --tls-key FILE must be given too";
        return false;
    }
    args = std::move(rest);
    return true;
}

}  // namespace wg::web
