// `wgserver user ...`: manages the user file from the command line.
//
//     wgserver user add NAME [--operator] [--no-access] [--must-change]
//     wgserver user remove NAME
//     wgserver user passwd NAME [--must-change]
//     wgserver user list
//     wgserver user op NAME
//     wgserver user deop NAME
//     wgserver user unban NAME
//     wgserver user rename NAME NEW_NAME
//
// argv[0] is the word "user" (main passes argc - 1, argv + 1); an argv that
// still begins with the program name ("wgserver user ...") is taken as well.
//
// Passwords: when standard input is a terminal they are read with echo off and
// asked twice; otherwise one line is read from standard input (so scripts can
// pipe it), its line end dropped. `passwd` clears the must-change mark unless
// --must-change is given. `list` shows user ids and rights, never hashes.
//
// Exit status: 0 success, 1 failure (no such user, file errors, passwords that
// differ), 2 usage errors (unknown command or option, missing or invalid NAME).
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string_view>

namespace wg {

// What the caller does beside the user file: after a rename, what else is
// kept under the user id (the mail), with a line to `out` for what it did.
struct UserCommandHooks {
    std::function<void(std::string_view old_id, std::string_view new_id, std::ostream& out)> renamed;
};

int run_user_command(int argc, char** argv, const std::filesystem::path& user_file, const UserCommandHooks& hooks = {});
// The same with its messages to out and err (passwords still come from fd 0).
int run_user_command(int argc, char** argv, const std::filesystem::path& user_file, std::ostream& out,
                     std::ostream& err, const UserCommandHooks& hooks = {});

}  // namespace wg
