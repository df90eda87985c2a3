// `wgserver [OPTIONS]`: live mode, the live server with the browser page and the demo.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wg::app {

// `args` are the arguments after the program name; returns the exit status.
int run_live(const std::vector<std::string>& args, const std::filesystem::path& module_path,
             const std::filesystem::path& default_config);

}  // namespace wg::app
