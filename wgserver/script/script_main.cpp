// The command line of script mode: wgserver --script FILE [--dir DIR] [--seed N]
// [--module PATH] [--data DIR] [--absentee-bids].
#include "wgserver/script/script_main.h"

#include <csignal>
#include <iostream>
#include <limits>
#include <string_view>

#include "wgserver/script/script_mode.h"
#include "wgserver/text/ascii.h"

namespace wg {

namespace {

// Leaves `seed` as it was when it returns false, so the caller's default is never half
// overwritten.
bool parse_seed(std::string_view text, unsigned& seed) {
    // The largest 32-bit value, 4294967295, has ten digits; longer text is refused before parsing,
    // even when it is only padded with zeros, as in "00000000007".
    if (text.size() > 10) return false;
    const std::optional<unsigned long long> value = parse_decimal(text, 0, std::numeric_limits<unsigned>::max());
    if (!value) return false;
    seed = static_cast<unsigned>(*value);
    return true;
}

}  // namespace

// Looks only for the word itself, past the program name; whether a FILE follows is for script_main
// to check.
bool wants_script_mode(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--script") return true;
    }
    return false;
}

// Returns 2 for a command line it cannot use, before anything is run; otherwise the result of
// run_script_mode.
int script_main(int argc, char** argv, const ScriptDefaults& defaults) {
    // Under a file size limit a write past it fails (and the sales log says
    // so) instead of killing the host.
    std::signal(SIGXFSZ, SIG_IGN);
    ScriptOptions options;
    // Set before the loop, so that --module and --data replace them.
    options.module = defaults.module;
    options.data_dir = defaults.data_dir;
    bool have_script = false;
    bool absentee = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--absentee-bids") {
            absentee = true;
            continue;
        }
        // Tested before the name is looked at: an unknown word in last place is reported as
        // lacking a value.
        if (i + 1 >= argc) {
            std::cerr << "wgserver: " << arg << ": a value is missing\n";
            return 2;
        }
        // Taken whatever it looks like: "--dir --seed" makes "--seed" the directory. When an
        // option is repeated, the last one holds.
        const char* value = argv[++i];
        if (arg == "--script") {
            options.script = value;
            have_script = true;
        } else if (arg == "--dir") {
            options.dir = value;
        } else if (arg == "--seed") {
            if (!parse_seed(value, options.seed)) {
                std::cerr << "wgserver: --seed: expected a number from 0 to " << std::numeric_limits<unsigned>::max()
                          << ", found \"" << value << "\"\n";
                return 2;
            }
        } else if (arg == "--module") {
            options.module = value;
        } else if (arg == "--data") {
            options.data_dir = value;
        } else {
            std::cerr << "wgserver: unknown argument \"" << arg << "\"\n";
            return 2;
        }
    }
    if (!have_script) {
        std::cerr << "wgserver: --script FILE is missing\n";
        return 2;
    }
    // Chosen after the loop, since the flag may stand anywhere between the options.
    options.module_options = {absentee ? defaults.absentee_on : defaults.absentee_off};
    return run_script_mode(options);
}

}  // namespace wg
