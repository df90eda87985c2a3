// The demo's settings, taken from the server's command line.
#include "wgserver/demo/demo_settings.h"

#include "wgserver/live/arguments.h"

namespace wg::demo {

const char* demo_usage() { return "demo:  [--demo] [--demo-seed N] [--demo-bidders N] [--demo-start-every SECONDS]\n"; }

// Makes one pass and sets aside what it does not know. args is assigned only once the pass
// succeeds, whereas settings keeps what was read before a refused number. The numbers alone do not
// turn the demo on: that takes --demo.
bool take_demo_arguments(std::vector<std::string>& args, DemoSettings& settings, std::string& error) {
    std::vector<std::string> rest;
    live::Arguments in(args);
    while (in.more()) {
        const std::string& arg = in.take();
        auto number = [&](unsigned long long lo, unsigned long long hi) { return in.number(lo, hi, error); };
        if (arg == "--demo") {
            settings.enabled = true;
        } else if (arg == "--demo-seed") {
            auto n = number(0, 0xFFFFFFFFul);
            if (!n) return false;
            settings.seed = static_cast<uint32_t>(*n);
        } else if (arg == "--demo-bidders") {
            // Eight is the size of NAMES in demo_director.cpp, where bidder_names() stops, so a
            // higher count would bring no more bidders.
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
