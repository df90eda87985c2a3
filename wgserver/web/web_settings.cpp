// The web endpoint's settings, taken from the server's command line.
#include "wgserver/web/web_settings.h"

#include <charconv>

#include "wgserver/web/origin_check.h"

namespace wg::web {

const char* web_usage() {
    return "web:   [--web-port N] [--web-listen ADDR] [--web-root DIR] [--web-origin ORIGIN ...]\n"
           "       [--tls-cert FILE --tls-key FILE] [--web-max-queue BYTES] [--no-web]\n";
}

bool take_web_arguments(std::vector<std::string>& args, WebSettings& settings, std::string& error) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) {
                error = arg + ": a value must follow";
                return nullptr;
            }
            return &args[++i];
        };
        if (arg == "--web-port") {
            const std::string* v = value();
            if (!v) return false;
            unsigned port = 0;
            auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
            if (v->empty() || ec != std::errc{} || end != v->data() + v->size() || port > 65535) {
                error = "--web-port: '" + *v + "' is not a port number from 0 to 65535";
                return false;
            }
            settings.port = static_cast<uint16_t>(port);
            settings.port_set = true;
            settings.enabled = true;   // the later of --no-web and --web-port counts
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
            if (normalize_origin(*v).empty()) {
                error = "--web-origin: '" + *v + "' is not an origin such as https://auction.example.org";
                return false;
            }
            settings.origins.push_back(*v);
        } else if (arg == "--tls-cert") {
            const std::string* v = value();
            if (!v) return false;
            settings.tls_cert = *v;
        } else if (arg == "--tls-key") {
            const std::string* v = value();
            if (!v) return false;
            settings.tls_key = *v;
        } else if (arg == "--web-max-queue") {
            const std::string* v = value();
            if (!v) return false;
            unsigned long bytes = 0;
            auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), bytes);
            // Room for the largest message the server sends (a full client text, escaped).
            if (v->empty() || ec != std::errc{} || end != v->data() + v->size() || bytes < 16384 ||
                bytes > 0xFFFFFFFFul) {
                error = "--web-max-queue: '" + *v + "' is not a number of bytes from 16384 to 4294967295";
                return false;
            }
            settings.max_queue = static_cast<std::size_t>(bytes);
        } else if (arg == "--no-web") {
            settings.enabled = false;
        } else {
            rest.push_back(arg);
        }
    }
    if (settings.tls_cert.empty() != settings.tls_key.empty()) {
        error = settings.tls_cert.empty() ? "--tls-key: --tls-cert FILE must be given too"
                                          : "--tls-cert: --tls-key FILE must be given too";
        return false;
    }
    args = std::move(rest);
    return true;
}

}  // namespace wg::web
