// `wgserver user ...`: the user command on the live server's user file.
#include "wgserver/app/run_user.h"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/accounts/user_command.h"
#include "wgserver/app/data_directory.h"
#include "wgserver/mail/mail_store.h"

namespace wg::app {

namespace fs = std::filesystem;

// Takes `--dir DIR` out of the arguments, settles which data directory that means, and runs the
// user command on the user file inside it. The remaining arguments pass on in their order, and a
// hook makes a renamed account's mail folder follow it. When no directory can be settled the
// command is not run and the status is 2.
int run_user(int argc, char** argv, const fs::path& default_config) {
    std::vector<char*> rest;
    std::string given;
    for (int i = 0; i < argc; ++i) {
        // A `--dir` with nothing after it stays among the arguments for the user command; of
        // several pairs the last wins.
        if (std::string_view(argv[i]) == "--dir" && i + 1 < argc) {
            given = argv[++i];
            continue;
        }
        rest.push_back(argv[i]);
    }
    rest.push_back(nullptr);
    std::string error;
    bool seeded = false;
    std::optional<fs::path> dir = data_directory(given, default_config, seeded, error);
    if (!dir) {
        std::cerr << "wgserver: " << error << "\n";
        return 2;
    }
    UserCommandHooks hooks;
    hooks.renamed = [mail = *dir / "mail"](std::string_view old_id, std::string_view new_id, std::ostream& out) {
        // The mail follows the account; a folder of the new name already there is left alone.
        std::error_code ec;
        const fs::path from = mail / mailbox_folder_name(old_id), to = mail / mailbox_folder_name(new_id);
        if (from == to || !fs::exists(from, ec) || fs::exists(to, ec)) return;
        fs::rename(from, to, ec);
        if (ec)
            out << "The mail in " << from.string() << " could not move to " << to.string() << ": " << ec.message()
                << "\n";
        else
            out << "Moved its mail to " << to.string() << ".\n";
    };
    // The closing null is left out of the count, as with main's own argv.
    return run_user_command(static_cast<int>(rest.size()) - 1, rest.data(), user_file(*dir), hooks);
}

}  // namespace wg::app
