// The command line of script mode: wgserver --script FILE [--dir DIR] [--seed N]
// [--module PATH] [--data DIR] [--absentee-bids].
#pragma once

#include <filesystem>

#include "wgserver/host/host_core.h"

namespace wg {

struct ScriptDefaults {
    std::filesystem::path module;    // the module library
    std::filesystem::path data_dir;  // the default configuration, copied when no --dir
    // The module's absentee option without and with --absentee-bids.
    GivenOption absentee_off;
    GivenOption absentee_on;
};

// True when the arguments ask for script mode.
bool wants_script_mode(int argc, char** argv);
// Parses the arguments and runs the script; returns the exit status (2 for
// bad arguments, with a line on standard error).
int script_main(int argc, char** argv, const ScriptDefaults& defaults);

}  // namespace wg
