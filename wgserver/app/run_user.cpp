// `wgserver user ...`: the user command on the live server's user file.
#include "wgserver/app/run_user.h"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/accounts/user_command.h"
#include "wgserver/app/data_directory.h"

namespace wg::app {

namespace fs = std::filesystem;

// Separates the data directory choice from the rest of the command line, has data_directory settle
// the directory, and passes the remaining arguments with that directory's user file to
// run_user_command, whose result becomes the exit status.
int run_user(int argc, char** argv, const fs::path& default_config) {
    std::vector<char*> rest;
    std::string given;
    for (int i = 0; i < argc; ++i) {
        // A --dir that comes last has no value to take, so it goes on to the user command as an
        // ordinary argument.
        if (std::string_view(argv[i]) == "--dir" && i + 1 < argc) {
            given = argv[++i];
            continue;
        }
        rest.push_back(argv[i]);
    }
    // The null ends the array as argv's own does; the count passed below leaves it out.
    rest.push_back(nullptr);
    std::string error;
    bool seeded = false;
    std::optional<fs::path> dir = data_directory(given, default_config, seeded, error);
    if (!dir) {
        std::cerr << "wgserver: " << error << "\n";
        return 2;
    }
    return run_user_command(static_cast<int>(rest.size()) - 1, rest.data(), user_file(*dir));
}

}  // namespace wg::app
