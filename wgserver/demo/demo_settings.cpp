// The demo's settings, taken from the server's command line.
#include "wgserver/demo/demo_settings.h"

#include <charconv>

namespace wg::demo {

const char* demo_usage() {
    return "demo:  [--demo] [--demo-seed N] [--demo-bidders N] [--demo-start-every SECONDS]\n";
}

bool take_demo_arguments(std::vector<std::string>& args, DemoSettings& settings, std::string& error) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto number = [&](unsigned long lo, unsigned long hi) -> std::optional<unsigned long> {
            if (i + 1 >= args.size()) {
                error = arg + ": a value must follow";
                return std::nullopt;
            }
            const std::string& v = args[++i];
            unsigned long n = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || n < lo || n > hi) {
                error = arg + ": '" + v + "' is not a number from " + std::to_string(lo) + " to " +
                        std::to_string(hi);
                return std::nullopt;
            }
            return n;
        };
        if (arg == "--demo") {
            settings.enabled = true;
        } else if (arg == "--demo-seed") {
            auto n = number(0, 0xFFFFFFFFul);
            if (!n) return false;
            settings.seed = static_cast<uint32_t>(*n);
        } else if (arg == "--demo-bidders") {
            auto n = number(0, 8);
            if (!n) return false;
            settings.bidders = static_cast<unsigned>(*n);
        } else if (arg == "--demo-start-every") {
            auto n = number(5, 3600);
            if (!n) return false;
            settings.start_every = static_cast<unsigned>(*n);
        } else {
            rest.push_back(arg);
        }
    }
    args = std::move(rest);
    return true;
}

}  // namespace wg::demo
