// Where the live server keeps what must outlive a rebuild: accounts, mail, sales log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wg::app {

// $GAVELRY_STATE_DIR if set, else $XDG_STATE_HOME/gavelry, else
// ~/.local/state/gavelry. Nothing when none of them can be formed.
std::optional<std::filesystem::path> default_state_dir(std::string& error);

// Makes `dir` (owner-only) from the default configuration when it does not
// exist or is empty; an existing configuration is never overwritten, so a
// sysop's edits and the server's records survive. `seeded` tells whether the
// copy was made.
bool prepare_state_dir(const std::filesystem::path& dir, const std::filesystem::path& default_config, bool& seeded,
                       std::string& error);

}  // namespace wg::app
