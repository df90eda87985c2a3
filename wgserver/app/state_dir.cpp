// Where the live server keeps what must outlive a rebuild: accounts, mail, sales log.
#include "wgserver/app/state_dir.h"

#include <cstdlib>
#include <system_error>

namespace wg::app {

namespace fs = std::filesystem;

namespace {

// Finds the per-user state directory from the environment and fills a missing or empty directory
// with a copy of the default configuration. An environment variable set to an empty string counts
// as unset, so the search moves on to the next one. Failures come back as text in `error`.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

std::optional<fs::path> default_state_dir(std::string& error) {
    // Taken exactly as given, relative or not, with no "gavelry" added below it.
    if (const char* v = env("GAVELRY_STATE_DIR")) return fs::path(v);
    // XDG asks that a relative value be ignored.
    if (const char* v = env("XDG_STATE_HOME"); v && v[0] == '/') return fs::path(v) / "gavelry";
    if (const char* home = env("HOME")) return fs::path(home) / ".local" / "state" / "gavelry";
    error = "no state directory: set GAVELRY_STATE_DIR or HOME, or give --dir DIR";
    return std::nullopt;
}

bool prepare_state_dir(const fs::path& dir, const fs::path& default_config, bool& seeded, std::string& error) {
    seeded = false;
    std::error_code ec;
    bool exists = fs::exists(dir, ec);
    if (ec) {
        error = dir.string() + ": " + ec.message();
        return false;
    }
    if (exists) {
        if (!fs::is_directory(dir, ec)) {
            error = dir.string() + ": not a directory";
            return false;
        }
        if (!fs::is_empty(dir, ec)) return true;
        if (ec) {
            error = dir.string() + ": " + ec.message();
            return false;
        }
    } else {
        // Makes missing parents too, such as ~/.local/state for a user who has none yet.
        fs::create_directories(dir, ec);
        if (ec) {
            error = dir.string() + ": cannot create: " + ec.message();
            return false;
        }
    }
    // Accounts and mail live here: nobody but the owner reads it.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!fs::is_directory(default_config, ec)) {
        error = default_config.string() + ": the default configuration is missing";
        return false;
    }
    // The target exists by now, so the contents of the default configuration land directly in it,
    // subdirectories included.
    fs::copy(default_config, dir, fs::copy_options::recursive, ec);
    if (ec) {
        error = "copying " + default_config.string() + " to " + dir.string() + ": " + ec.message();
        return false;
    }
    // Set only once the whole copy has succeeded; the other ways out leave it false.
    seeded = true;
    return true;
}

}  // namespace wg::app
