// The live server's data directory, and the files it keeps there.
#include "wgserver/app/data_directory.h"

#include <system_error>

#include "wgserver/app/state_dir.h"

namespace wg::app {

namespace fs = std::filesystem;

std::optional<fs::path> data_directory(const std::string& given, const fs::path& default_config, bool& seeded,
                                       std::string& error) {
    seeded = false;
    std::error_code ec;
    if (!given.empty()) {
        if (!fs::is_directory(given, ec)) {
            error = "--dir " + given + ": no such directory";
            return std::nullopt;
        }
        // An empty one is a new data directory, as the state directory is on first start.
        if (fs::is_empty(given, ec) && !ec && !prepare_state_dir(given, default_config, seeded, error))
            return std::nullopt;
        return fs::absolute(given, ec);
    }
    std::optional<fs::path> dir = default_state_dir(error);
    if (!dir) return std::nullopt;
    if (!prepare_state_dir(*dir, default_config, seeded, error)) return std::nullopt;
    return fs::absolute(*dir, ec);
}

std::optional<std::string> missing_configuration(const fs::path& dir) {
    // The module's options and messages, and the two description files; the catalogue may be missing (empty).
    static constexpr const char* needed[] = {"gavryMSG.MCV", "gavry.MDF", "GALTELE.MDF"};
    std::string missing;
    for (const char* name : needed) {
        std::error_code ec;
        if (fs::is_regular_file(dir / name, ec)) continue;
        missing += missing.empty() ? "" : ", ";
        missing += name;
    }
    if (missing.empty()) return std::nullopt;
    return dir.string() + " lacks " + missing +
           ": a data directory holds the module's gavryMSG.MCV, gavry.MDF and GALTELE.MDF (and the catalogue "
           "gavryITEMS.txt); an empty directory is filled from the default configuration";
}

fs::path user_file(const fs::path& dir) { return dir / "users.txt"; }

fs::path first_operator_secret_file(const fs::path& dir) { return dir / "first-operator-password.txt"; }

}  // namespace wg::app
