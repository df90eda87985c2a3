// The command line of script mode: wgserver --script FILE [--dir DIR] [--seed N]
// [--module PATH] [--data DIR].
#pragma once

#include <filesystem>

namespace wg {

struct ScriptDefaults {
    std::filesystem::path module;     // the module library
    std::filesystem::path data_dir;   // the default configuration, copied when no --dir
};

// True when the arguments ask for script mode.
bool wants_script_mode(int argc, char** argv);
// Parses the arguments and runs the script; returns the exit status (2 for
// bad arguments, with a line on standard error).
int script_main(int argc, char** argv, const ScriptDefaults& defaults);

}  // namespace wg
