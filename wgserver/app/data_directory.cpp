// The live server's data directory, and the files it keeps there.
#include "wgserver/app/data_directory.h"

#include <system_error>

#include "wgserver/app/state_dir.h"

namespace wg::app {

namespace fs = std::filesystem;

// Settles which directory the live server works in and names two files inside it. A given
// directory must exist and is not seeded; without one, the state directory is prepared first. The
// result is made absolute, so a later change of working directory does not affect it. The file
// helpers only join names and touch no disk.
std::optional<fs::path> data_directory(const std::string& given, const fs::path& default_config, bool& seeded,
                                       std::string& error) {
    seeded = false;
    std::error_code ec;
    if (!given.empty()) {
        if (!fs::is_directory(given, ec)) {
            error = "--dir " + given + ": no such directory";
            return std::nullopt;
        }
        return fs::absolute(given, ec);
    }
    std::optional<fs::path> dir = default_state_dir(error);
    if (!dir) return std::nullopt;
    if (!prepare_state_dir(*dir, default_config, seeded, error)) return std::nullopt;
    return fs::absolute(*dir, ec);
}

fs::path user_file(const fs::path& dir) { return dir / "users.txt"; }

fs::path first_operator_secret_file(const fs::path& dir) { return dir / "first-operator-password.txt"; }

}  // namespace wg::app
