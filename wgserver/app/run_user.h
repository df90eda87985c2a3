// `wgserver user ...`: the user command on the live server's user file.
#pragma once

#include <filesystem>

namespace wg::app {

// `--dir DIR` anywhere in the arguments names the data directory.
int run_user(int argc, char** argv, const std::filesystem::path& default_config);

}  // namespace wg::app
