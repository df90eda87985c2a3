// The demo's settings, taken from the server's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wg::demo {

struct DemoSettings {
    bool enabled = false;
    std::optional<uint32_t> seed;  // the bidders' random source; default from the clock
    unsigned bidders = 4;
    unsigned start_every = 30;  // seconds of a quiet room before "AUCTION START"
    unsigned first_start = 3;   // seconds after start-up of the house's first try (not an option)
};

// Removes the demo's arguments from `args`, leaving the others in order:
//   --demo  --demo-seed N  --demo-bidders N (0 to 8)  --demo-start-every SECONDS (5 to 3600)
// On an error returns false with `error` naming the argument and the problem.
bool take_demo_arguments(std::vector<std::string>& args, DemoSettings& settings, std::string& error);

const char* demo_usage();

}  // namespace wg::demo
