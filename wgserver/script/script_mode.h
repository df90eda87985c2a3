// Script mode as a whole: the working directory (given, or a temporary copy
// of the default configuration removed at exit) and the script run in it.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "wgserver/host/host_core.h"

namespace wg {

// `dir` (or a new temporary copy of `data_dir`) becomes the working
// directory; a temporary one is removed at exit.
struct ScriptOptions {
    std::filesystem::path script;
    std::optional<std::filesystem::path> dir;
    unsigned seed = 1;
    std::filesystem::path module;
    std::filesystem::path data_dir;
    std::vector<GivenOption> module_options;  // from the command line, for the module
};

// Runs the script; returns the exit status (2 when the script or its folder
// cannot be had).
int run_script_mode(const ScriptOptions& options);

}  // namespace wg
